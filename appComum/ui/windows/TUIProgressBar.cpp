/*
 * Paint fills the whole rectangle with the track colour, then draws the bar over the share value /
 * max.
 */
#include "TUIProgressBar.h"

TUIProgressBar::TUIProgressBar(TUIControl *parent)
    : TUIControl(parent), TrackColor(RGB(0xDC, 0xDC, 0xDC)), BarColor(RGB(0x00, 0x89, 0xD0)), max(100), value(0)
{
    HitTest = false;
}

void TUIProgressBar::SetMax(double newMax)
{
    max = newMax < 0 ? 0 : newMax;
    Invalidate();
}

void TUIProgressBar::SetValue(double newValue)
{
    value = newValue < 0 ? 0 : newValue;
    Invalidate();
}

void TUIProgressBar::Paint(HDC dc, const RECT &r)
{
    HBRUSH track = CreateSolidBrush(TrackColor);
    FillRect(dc, &r, track);
    DeleteObject(track);
    // For example, a width of 200, value 30 and max 120 give part 0.25 and a 50-pixel bar. A max
    // of 0 gives no bar, and a value over max gives a full one.
    double part = max > 0 ? value / max : 0;
    if (part > 1)
        part = 1;
    RECT bar = r;
    bar.right = r.left + (LONG)((r.right - r.left) * part);
    if (bar.right > bar.left) {
        HBRUSH fill = CreateSolidBrush(BarColor);
        FillRect(dc, &bar, fill);
        DeleteObject(fill);
    }
}
