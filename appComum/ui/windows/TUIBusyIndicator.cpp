/*
 * Draws a ring of DOTS dots while running. A 100 ms timer advances step and invalidates the
 * control. Paint fills the dot at step with Color and fades the others toward white by how far
 * they lag behind it. SetRunning switches the timer and the drawing together.
 */
#include "TUIBusyIndicator.h"

#include <cmath>

#include "TUITimer.h"

TUIBusyIndicator::TUIBusyIndicator(TUIControl *parent)
    : TUIControl(parent), Color(RGB(0x00, 0x89, 0xD0)), timer(new TUITimer(Form())), running(false), step(0)
{
    HitTest = false;
    timer->SetInterval(100);
    timer->OnTimer = [this] {
        step = (step + 1) % DOTS;
        Invalidate();
    };
}

TUIBusyIndicator::~TUIBusyIndicator()
{
    delete timer;
}

void TUIBusyIndicator::SetRunning(bool run)
{
    running = run;
    timer->SetEnabled(run);
    Invalidate();
}

void TUIBusyIndicator::Paint(HDC dc, const RECT &r)
{
    if (!running)
        return;
    // Size comes from the shorter side, with dots at least 2 pixels, and the radius is pulled in
    // by one dot so the ring fits: a 40x60 rect gives size 40, dot 5, radius 15.
    int size = (r.right - r.left) < (r.bottom - r.top) ? (r.right - r.left) : (r.bottom - r.top);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int dot = size / 8 > 2 ? size / 8 : 2;
    int radius = size / 2 - dot;
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    for (int i = 0; i < DOTS; i++) {
        double angle = 2 * 3.14159265358979 * i / DOTS;
        int x = cx + (int)(radius * std::sin(angle)), y = cy - (int)(radius * std::cos(angle));
        int age = (step - i + DOTS) % DOTS; // 0: the current dot
        // Fade starts at 40 and grows 25 per step of age up to 230: age 1 gives 65, age 7 gives
        // 215. Each channel then moves that share of the way toward 255.
        int fade = 40 + age * 25 > 230 ? 230 : 40 + age * 25;
        COLORREF c = RGB(GetRValue(Color) + (255 - GetRValue(Color)) * fade / 255,
                         GetGValue(Color) + (255 - GetGValue(Color)) * fade / 255,
                         GetBValue(Color) + (255 - GetBValue(Color)) * fade / 255);
        HBRUSH brush = CreateSolidBrush(age == 0 ? Color : c);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        Ellipse(dc, x - dot, y - dot, x + dot, y + dot);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    }
    SelectObject(dc, oldPen);
}
