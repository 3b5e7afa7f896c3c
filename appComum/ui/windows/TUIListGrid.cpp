/*
 * Wraps a system list view in report mode with owner data. The control holds no cell text, only a
 * row count, and asks OnGetValue for each cell as it is painted or read. The window is created
 * lazily by EnsureWindow once the form has a handle, and AddColumn and Placed retry that, so a
 * grid built before its form's window still appears. Notify answers the list's display requests
 * from OnGetValue and tints odd rows during custom draw.
 */
#include "TUIListGrid.h"

#include <commctrl.h>

#include "TUIForm.h"
#include "TUIModule.h"
#include "TUIText.h"

TUIListGrid::TUIListGrid(TUIControl *parent)
    : TUIControl(parent), AlternateRowColor(RGB(0xF5, 0xF5, 0xF5)), list(nullptr), columns(0), rows(0)
{
    HitTest = false;
    // This can fail when the form has no window yet; later calls to EnsureWindow retry it.
    EnsureWindow();
}

TUIListGrid::~TUIListGrid()
{
    if (list)
        DestroyWindow(list);
}

bool TUIListGrid::EnsureWindow()
{
    if (list)
        return true;
    // The list is a child of the form's window, so it cannot exist before that window does.
    if (!Form() || !Form()->Handle)
        return false;
    INITCOMMONCONTROLSEX init = {sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    list = CreateWindowExW(0, WC_LISTVIEWW, L"",
                           WS_CHILD | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0,
                           0, 0, 0, Form()->Handle, nullptr, TUIModule::Handle(), nullptr);
    if (!list)
        return false;
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP |
                                                LVS_EX_DOUBLEBUFFER);
    return true;
}

void TUIListGrid::AddColumn(const char *header, int width)
{
    if (!EnsureWindow())
        return;
    std::wstring text = TUIText::Widen(header);
    LVCOLUMNW column;
    ZeroMemory(&column, sizeof column);
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = &text[0];
    column.cx = width;
    // columns counts only successful inserts, so each new column goes at the end; after a failed
    // insert it stays unchanged.
    column.iSubItem = columns;
    if (SendMessageW(list, LVM_INSERTCOLUMNW, (WPARAM)columns, (LPARAM)&column) >= 0)
        columns++;
}

int TUIListGrid::ColumnWidth(int column) const
{
    return list ? ListView_GetColumnWidth(list, column) : 0;
}

void TUIListGrid::SetColumnWidth(int column, int width)
{
    if (list)
        ListView_SetColumnWidth(list, column, width);
}

void TUIListGrid::SetRowCount(int count)
{
    // A negative count becomes 0, and LVSICF_NOSCROLL keeps the scroll position when the count
    // changes.
    rows = count < 0 ? 0 : count;
    if (list)
        ListView_SetItemCountEx(list, rows, LVSICF_NOSCROLL);
}

std::string TUIListGrid::CellText(int row, int column) const
{
    if (!list)
        return std::string();
    // Text longer than 511 characters comes back cut.
    wchar_t text[512];
    text[0] = 0;
    LVITEMW item;
    ZeroMemory(&item, sizeof item);
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    // With owner data the list asks Notify for this text, and Notify calls OnGetValue.
    SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
    return TUIText::Narrow(text);
}

void TUIListGrid::Placed(const RECT &r, bool shown)
{
    if (!EnsureWindow())
        return;
    MoveWindow(list, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    ShowWindow(list, shown ? SW_SHOWNA : SW_HIDE);
}

bool TUIListGrid::Notify(const NMHDR *header, LRESULT *result)
{
    if (header->code == LVN_GETDISPINFOW) {
        NMLVDISPINFOW *info = (NMLVDISPINFOW *)header;
        if (info->item.mask & LVIF_TEXT) {
            std::string value;
            // A row outside 0..rows-1, or a missing OnGetValue, shows an empty cell.
            if (OnGetValue && info->item.iItem >= 0 && info->item.iItem < rows)
                value = OnGetValue(info->item.iItem, info->item.iSubItem);
            // cellBuffer holds the wide text while it is copied into the list's buffer, which cuts
            // it to cchTextMax.
            cellBuffer = TUIText::Widen(value.c_str());
            lstrcpynW(info->item.pszText, cellBuffer.c_str(), info->item.cchTextMax);
        }
        *result = 0;
        return true;
    }
    if (header->code == NM_CUSTOMDRAW) {
        NMLVCUSTOMDRAW *draw = (NMLVCUSTOMDRAW *)header;
        // Asking for item notifications at prepaint makes the list send CDDS_ITEMPREPAINT for each
        // row.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
            *result = CDRF_NOTIFYITEMDRAW;
            return true;
        }
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // Rows 1, 3, 5 and so on (counting from 0) get AlternateRowColor, and row 0 keeps the
            // default background.
            if (draw->nmcd.dwItemSpec % 2 == 1)
                draw->clrTextBk = AlternateRowColor;
            *result = CDRF_DODEFAULT;
            return true;
        }
    }
    return false;
}
