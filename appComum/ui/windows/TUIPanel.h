#pragma once
#include "TUIControl.h"

// A container: a band or an area that holds other controls, filled with a colour or
// transparent.
class TUIPanel : public TUIControl {
public:
    explicit TUIPanel(TUIControl *parent);
    // CLR_INVALID (the default): transparent.
    COLORREF Color;

protected:
    void Paint(HDC dc, const RECT &r) override;
};
