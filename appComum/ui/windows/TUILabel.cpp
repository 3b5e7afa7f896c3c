/*
 * Keeps a label's text and draws it with DrawTextW in the label's font and colour, measuring it
 * first when it is centred vertically.
 */
#include "TUILabel.h"

#include "TUIText.h"

TUILabel::TUILabel(TUIControl *parent)
    : TUIControl(parent), Color(RGB(0, 0, 0)), Centered(false), WordWrap(false), VerticalCentered(false)
{
    HitTest = false;
}

void TUILabel::SetCaption(const char *text)
{
    std::string next = text ? text : "";
    // An unchanged text repaints nothing.
    if (next == caption)
        return;
    caption = next;
    Invalidate();
}

void TUILabel::Paint(HDC dc, const RECT &r)
{
    if (caption.empty())
        return;
    std::wstring text = TUIText::Widen(caption.c_str());
    HGDIOBJ old = SelectObject(dc, Font.Handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Color);
    UINT format = DT_NOPREFIX | (Centered ? DT_CENTER : DT_LEFT) | (WordWrap ? DT_WORDBREAK : 0);
    RECT box = r;
    if (VerticalCentered) {
        RECT measure = r;
        // DT_CALCRECT only measures; with word wrap the height is that of the wrapped block.
        DrawTextW(dc, text.c_str(), (int)text.size(), &measure, format | DT_CALCRECT);
        int h = measure.bottom - measure.top;
        int room = r.bottom - r.top;
        // Box 40 high and text 16 high: the top moves down 12; text taller than the box stays at
        // its top and is cut at the bottom.
        if (h < room)
            box.top += (room - h) / 2;
    }
    DrawTextW(dc, text.c_str(), (int)text.size(), &box, format);
    SelectObject(dc, old);
}
