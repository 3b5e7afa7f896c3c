#pragma once
#include <windows.h>

#include <functional>
#include <vector>

class TUIForm;

// How a control takes its place in its parent: at its own bounds, as a band across the top
// of what is left, or filling what is left (each less its margins).
enum TUIAlign { UI_ALIGN_NONE, UI_ALIGN_TOP, UI_ALIGN_CLIENT };

// A control drawn by its form: pictures, labels, panels and the like have no window of their
// own, so they can be drawn transparently over a background picture. The form paints the
// tree of controls in order (children over their parent, later siblings over earlier ones)
// and sends mouse clicks to the topmost visible control that takes them.
//
// A control belongs to its parent, which deletes it; the root of the tree is the form's
// client panel. Every member is used on the form's thread only.
class TUIControl {
public:
    explicit TUIControl(TUIControl *parent);
    virtual ~TUIControl();
    TUIControl(const TUIControl &) = delete;
    TUIControl &operator=(const TUIControl &) = delete;

    // Bounds within the parent's area (used with UI_ALIGN_NONE; Height also for UI_ALIGN_TOP).
    int Left, Top, Width, Height;
    TUIAlign Align;
    RECT Margins;
    // Whether clicks and the cursor stop at this control (false: they go to what lies below).
    bool HitTest;
    // The cursor over the control; null: the arrow.
    HCURSOR Cursor;
    // Run on a click (button pressed and released over the control).
    std::function<void()> OnClick;

    void SetBounds(int left, int top, int width, int height);
    void SetVisible(bool visible);
    bool Visible() const { return visible; }
    // Visible itself and all its parents, on a shown form.
    bool Showing() const;
    // The place given by the last layout, in the form's client coordinates.
    const RECT &BoundsInForm() const { return placed; }
    void Invalidate();

    TUIForm *Form() const { return form; }
    TUIControl *Parent() const { return parent; }
    int ChildCount() const { return (int)children.size(); }
    TUIControl *Child(int index) const;

    // The hand cursor, for image buttons.
    void SetHandCursor();

protected:
    // Draws the control into the form's picture; r is BoundsInForm().
    virtual void Paint(HDC dc, const RECT &r);
    // Called by the layout with the new place and whether the control shows.
    virtual void Placed(const RECT &r, bool shown);
    // Clicks reach the control (HitTest and, by default, an OnClick handler).
    virtual bool TakesMouse() const;
    // Controls with a window of their own (a list): the window, and its notifications.
    virtual HWND WindowHandle() const;
    virtual bool Notify(const NMHDR *header, LRESULT *result);

private:
    friend class TUIForm;
    TUIForm *form;
    TUIControl *parent;
    std::vector<TUIControl *> children;
    bool visible;
    RECT placed;

    void LayoutTree(const RECT &area, bool shown);
    void PaintTree(HDC dc, const RECT &clip);
    TUIControl *ControlAt(POINT pt);
    TUIControl *ControlOfWindow(HWND window);
    void SetForm(TUIForm *owner) { form = owner; }
};
