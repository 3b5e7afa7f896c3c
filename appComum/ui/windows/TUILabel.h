#pragma once
#include <string>

#include "TUIControl.h"
#include "TUIFont.h"

// A text drawn transparently over whatever lies below, in a font and colour of its own,
// left-aligned or centred, on one line or word-wrapped (line feeds always break).
class TUILabel : public TUIControl {
public:
    explicit TUILabel(TUIControl *parent);

    TUIFont Font;
    COLORREF Color;
    bool Centered;
    bool WordWrap;
    // Centred vertically in the bounds as well (one line, or the wrapped block).
    bool VerticalCentered;

    // The text, Windows-1252.
    void SetCaption(const char *text);
    const std::string &Caption() const { return caption; }

protected:
    void Paint(HDC dc, const RECT &r) override;

private:
    std::string caption;
};
