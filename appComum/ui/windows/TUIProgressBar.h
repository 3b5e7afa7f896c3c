#pragma once
#include "TUIControl.h"

// A horizontal bar filled in proportion to Value / Max.
class TUIProgressBar : public TUIControl {
public:
    explicit TUIProgressBar(TUIControl *parent);
    COLORREF TrackColor;
    COLORREF BarColor;
    void SetMax(double max);
    void SetValue(double value);
    double Max() const { return max; }
    double Value() const { return value; }

protected:
    void Paint(HDC dc, const RECT &r) override;

private:
    double max;
    double value;
};
