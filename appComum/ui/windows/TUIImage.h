#pragma once
#include "TUIControl.h"
#include "TUIPicture.h"

// A picture on the form: a background (stretched over its bounds) or, with an OnClick
// handler and the hand cursor, an image button.
class TUIImage : public TUIControl {
public:
    explicit TUIImage(TUIControl *parent);
    TUIPicture Picture;
    // Stretched to the bounds (true), or drawn at its own size from the top left.
    bool Stretch;

protected:
    void Paint(HDC dc, const RECT &r) override;
};
