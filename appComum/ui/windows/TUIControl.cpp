/*
 * Keeps a tree of windowless controls drawn on one form. Each child registers with its parent,
 * takes the parent's form and is destroyed with it. SetBounds and SetVisible ask the form to
 * Realign. LayoutTree stores each control's rectangle in placed, and Invalidate, PaintTree and
 * ControlAt all work from that rectangle.
 */
#include "TUIControl.h"

#include "TUIForm.h"

TUIControl::TUIControl(TUIControl *parentControl)
    : Left(0), Top(0), Width(0), Height(0), Align(UI_ALIGN_NONE), HitTest(true), Cursor(nullptr),
      form(parentControl ? parentControl->form : nullptr), parent(parentControl), visible(true)
{
    SetRectEmpty(&Margins);
    SetRectEmpty(&placed);
    if (parent)
        parent->children.push_back(this);
}

TUIControl::~TUIControl()
{
    // Clearing the child's parent first stops its destructor from erasing itself from this vector
    // while the loop walks it.
    for (TUIControl *child : children) {
        child->parent = nullptr;
        delete child;
    }
    children.clear();
    if (parent) {
        // Only the first match is removed; the constructor adds a control once.
        for (size_t i = 0; i < parent->children.size(); i++)
            if (parent->children[i] == this) {
                parent->children.erase(parent->children.begin() + (long)i);
                break;
            }
    }
}

TUIControl *TUIControl::Child(int index) const
{
    // Any index out of range, negatives included, gives null.
    return index >= 0 && index < (int)children.size() ? children[(size_t)index] : nullptr;
}

void TUIControl::SetBounds(int left, int top, int width, int height)
{
    Left = left;
    Top = top;
    Width = width;
    Height = height;
    if (form)
        form->Realign();
}

void TUIControl::SetVisible(bool show)
{
    if (visible == show)
        return;
    visible = show;
    if (form)
        form->Realign();
}

bool TUIControl::Showing() const
{
    // Hidden if any ancestor is hidden, or if the form has no visible window.
    for (const TUIControl *c = this; c; c = c->parent)
        if (!c->visible)
            return false;
    return form && form->Handle && IsWindowVisible(form->Handle);
}

void TUIControl::Invalidate()
{
    // Marks placed for repainting without erasing the background; does nothing before the form has
    // a window.
    if (form && form->Handle)
        InvalidateRect(form->Handle, &placed, FALSE);
}

void TUIControl::SetHandCursor()
{
    Cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)); // IDC_HAND
}

void TUIControl::Paint(HDC, const RECT &)
{
}

void TUIControl::Placed(const RECT &, bool)
{
}

HWND TUIControl::WindowHandle() const
{
    return nullptr;
}

bool TUIControl::Notify(const NMHDR *, LRESULT *)
{
    return false;
}

TUIControl *TUIControl::ControlOfWindow(HWND window)
{
    // A null window never matches, although the base WindowHandle returns null.
    if (window && WindowHandle() == window)
        return this;
    for (TUIControl *child : children) {
        TUIControl *found = child->ControlOfWindow(window);
        if (found)
            return found;
    }
    return nullptr;
}

bool TUIControl::TakesMouse() const
{
    // HitTest alone is not enough: an OnClick handler must be set too.
    return HitTest && static_cast<bool>(OnClick);
}

void TUIControl::LayoutTree(const RECT &area, bool shown)
{
    // Children are placed in order. Top-aligned ones take their height plus margins off rest: with
    // rest.top 0, top margin 4, bottom margin 2 and height 20, r spans 4 to 24 and rest.top
    // becomes 26. A hidden one gets a rectangle but leaves rest alone. Client fills whatever rest
    // remains at its turn. Any other alignment is placed by Left/Top relative to area, not rest.
    RECT rest = area;
    for (TUIControl *child : children) {
        RECT r;
        switch (child->Align) {
        case UI_ALIGN_TOP:
            r.left = rest.left + child->Margins.left;
            r.right = rest.right - child->Margins.right;
            r.top = rest.top + child->Margins.top;
            r.bottom = r.top + child->Height;
            if (child->visible)
                rest.top = r.bottom + child->Margins.bottom;
            break;
        case UI_ALIGN_CLIENT:
            r.left = rest.left + child->Margins.left;
            r.right = rest.right - child->Margins.right;
            r.top = rest.top + child->Margins.top;
            r.bottom = rest.bottom - child->Margins.bottom;
            break;
        default:
            r.left = area.left + child->Left;
            r.top = area.top + child->Top;
            r.right = r.left + child->Width;
            r.bottom = r.top + child->Height;
            break;
        }
        // Margins larger than the space left would invert the rectangle; it is clamped to zero
        // size.
        if (r.right < r.left)
            r.right = r.left;
        if (r.bottom < r.top)
            r.bottom = r.top;
        child->placed = r;
        // A hidden subtree is still laid out, so its rectangles stay current, but it is told it is
        // not shown.
        bool childShown = shown && child->visible;
        child->Placed(r, childShown);
        child->LayoutTree(r, childShown);
    }
}

void TUIControl::PaintTree(HDC dc, const RECT &clip)
{
    RECT overlap;
    // Children are still checked when this control misses the clip, since their rectangles can lie
    // outside it.
    if (IntersectRect(&overlap, &placed, &clip))
        Paint(dc, placed);
    for (TUIControl *child : children)
        if (child->visible)
            child->PaintTree(dc, clip);
}

TUIControl *TUIControl::ControlAt(POINT pt)
{
    // Goes from the last child to the first, so the one painted last, on top, wins. Hidden
    // children and their subtrees are skipped.
    for (size_t i = children.size(); i-- > 0;) {
        TUIControl *child = children[i];
        if (!child->visible || !PtInRect(&child->placed, pt))
            continue;
        TUIControl *found = child->ControlAt(pt);
        if (found)
            return found;
    }
    // Null lets the parent's loop try the next sibling underneath, then the parent itself.
    return TakesMouse() || (HitTest && Cursor) ? this : nullptr;
}
