#include "TUIPanel.h"

TUIPanel::TUIPanel(TUIControl *parent) : TUIControl(parent), Color(CLR_INVALID)
{
}

void TUIPanel::Paint(HDC dc, const RECT &r)
{
    if (Color == CLR_INVALID)
        return;
    // The brush is made and deleted on each paint, so a change to Color shows at the next paint.
    HBRUSH brush = CreateSolidBrush(Color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}
