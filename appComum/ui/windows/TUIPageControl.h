#pragma once
#include "TUIControl.h"

class TUIPanel;

// Pages without headers: each page is a panel filling the control, and only the active one
// shows. The program switches pages itself (steps of a flow).
class TUIPageControl : public TUIControl {
public:
    explicit TUIPageControl(TUIControl *parent);
    // A new page at the end; the first page added becomes the active one.
    TUIPanel *AddPage();
    int PageCount() const { return ChildCount(); }
    TUIPanel *Page(int index) const;
    // Shows page index (out of range: nothing changes).
    void SetActivePage(int index);
    int ActivePage() const { return active; }

private:
    int active;
};
