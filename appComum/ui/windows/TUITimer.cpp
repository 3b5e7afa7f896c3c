/*
 * Each timer takes an id unique within its form and joins the form's list of timers. SetEnabled
 * starts or stops the system timer on the form's window, and Fire runs OnTimer only while the
 * timer is enabled.
 */
#include "TUITimer.h"

#include "TUIForm.h"

TUITimer::TUITimer(TUIForm *owner) : form(owner), id(0), interval(1000), enabled(false)
{
    if (form) {
        id = ++form->nextTimerId;
        form->timers.push_back(this);
    }
}

TUITimer::~TUITimer()
{
    // Stops the system timer before the timer leaves the form's list.
    SetEnabled(false);
    if (form)
        for (size_t i = 0; i < form->timers.size(); i++)
            if (form->timers[i] == this) {
                form->timers.erase(form->timers.begin() + (long)i);
                break;
            }
}

void TUITimer::SetInterval(unsigned int milliseconds)
{
    // An interval of 0 becomes 1 ms. While the timer runs, SetTimer with the same id replaces its
    // interval.
    interval = milliseconds ? milliseconds : 1;
    if (enabled && form && form->Handle)
        SetTimer(form->Handle, id, interval, nullptr);
}

void TUITimer::SetEnabled(bool enable)
{
    if (!form || !form->Handle) {
        enabled = false;
        return;
    }
    // If SetTimer fails, the timer stays disabled; KillTimer is called only when the timer was
    // running.
    if (enable)
        enable = SetTimer(form->Handle, id, interval, nullptr) != 0;
    else if (enabled)
        KillTimer(form->Handle, id);
    enabled = enable;
}

void TUITimer::Fire()
{
    if (enabled && OnTimer)
        OnTimer();
}
