#pragma once
#include "TUIControl.h"

class TUITimer;

// A ring of dots, one highlighted in turn while running: shows that work goes on.
class TUIBusyIndicator : public TUIControl {
public:
    explicit TUIBusyIndicator(TUIControl *parent);
    ~TUIBusyIndicator() override;
    COLORREF Color;
    void SetRunning(bool running);
    bool Running() const { return running; }
    int Step() const { return step; }

protected:
    void Paint(HDC dc, const RECT &r) override;

private:
    enum { DOTS = 8 };
    TUITimer *timer;
    bool running;
    int step;
};
