#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "TUIControl.h"

// A list of rows and columns with a header: a system list view in report mode whose cells
// are asked for when shown (OnGetValue), so the rows live in the program's own lists.
// Rows alternate their background; columns can be resized and moved; a click selects a row.
class TUIListGrid : public TUIControl {
public:
    explicit TUIListGrid(TUIControl *parent);
    ~TUIListGrid() override;

    // The text of a cell (Windows-1252).
    std::function<std::string(int row, int column)> OnGetValue;
    COLORREF AlternateRowColor;

    void AddColumn(const char *header, int width);
    int ColumnCount() const { return columns; }
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    void SetRowCount(int rows);
    int RowCount() const { return rows; }
    // The text the list shows in a cell (asks OnGetValue as the list would).
    std::string CellText(int row, int column) const;

    HWND WindowHandle() const override { return list; }

protected:
    void Placed(const RECT &r, bool shown) override;
    bool Notify(const NMHDR *header, LRESULT *result) override;

private:
    HWND list;
    int columns;
    int rows;
    std::wstring cellBuffer;

    bool EnsureWindow();
};
