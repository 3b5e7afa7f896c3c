/*
 * Paints the control's picture stretched to its bounds, or at natural size from their top left.
 */
#include "TUIImage.h"

TUIImage::TUIImage(TUIControl *parent) : TUIControl(parent), Stretch(true)
{
}

void TUIImage::Paint(HDC dc, const RECT &r)
{
    if (Picture.Empty())
        return;
    RECT target = r;
    if (!Stretch) {
        target.right = target.left + Picture.Width();
        target.bottom = target.top + Picture.Height();
    }
    Picture.Draw(dc, target);
}
