/*
 * Pages are this control's children, each filling it, and the active index decides the single
 * visible child.
 */
#include "TUIPageControl.h"

#include "TUIPanel.h"

TUIPageControl::TUIPageControl(TUIControl *parent) : TUIControl(parent), active(-1)
{
    HitTest = false;
}

TUIPanel *TUIPageControl::AddPage()
{
    TUIPanel *page = new TUIPanel(this);
    page->Align = UI_ALIGN_CLIENT;
    page->HitTest = false;
    if (active < 0)
        active = 0;
    // The new page's index is ChildCount() - 1, so only the first page added starts visible.
    page->SetVisible(ChildCount() - 1 == active);
    return page;
}

TUIPanel *TUIPageControl::Page(int index) const
{
    return static_cast<TUIPanel *>(Child(index));
}

void TUIPageControl::SetActivePage(int index)
{
    if (index < 0 || index >= ChildCount())
        return;
    active = index;
    for (int i = 0; i < ChildCount(); i++)
        Child(i)->SetVisible(i == active);
}
