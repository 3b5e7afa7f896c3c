#pragma once
#include <windows.h>

#include <functional>

class TUIForm;

// A timer of a form: OnTimer runs on the form's thread every Interval milliseconds while
// enabled. Disabled at creation; created, used and destroyed on the form's thread, and
// destroyed before its form.
class TUITimer {
public:
    explicit TUITimer(TUIForm *form);
    ~TUITimer();
    TUITimer(const TUITimer &) = delete;
    TUITimer &operator=(const TUITimer &) = delete;

    std::function<void()> OnTimer;

    void SetInterval(unsigned int milliseconds);
    unsigned int Interval() const { return interval; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled; }

private:
    friend class TUIForm;
    TUIForm *form;
    UINT_PTR id;
    unsigned int interval;
    bool enabled;

    void Fire();
};
