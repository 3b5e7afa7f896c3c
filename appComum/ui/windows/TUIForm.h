#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "TUIPanel.h"

class TUITimer;

// Modal results.
enum { UI_MR_NONE = 0, UI_MR_OK = 1, UI_MR_CANCEL = 2 };

// A top-level window of our own over plain Win32. The constructor creates it, hidden, on the
// calling thread, which owns the form from then on: every member is used on that thread,
// except Close, which any thread may call (another thread only posts the request and the
// form closes on its own thread).
//
// Controls are added to Client (or to panels inside it) and drawn by the form into one
// picture per paint, so they show transparently over a background picture. Mouse presses
// on a control that takes clicks go to it (OnClick once released over it); presses anywhere
// else reach FormMouseDown/Move/Up/Leave with the cursor in screen coordinates, which is
// where a borderless form is dragged by its background (see TUIDragMove).
//
// ShowModal runs a message loop of its own until ModalResult is set: the owner window (the
// given Owner, or the window active on the thread) is disabled meanwhile and enabled again
// before the form hides. Close runs FormClose and then ends the modal loop with
// UI_MR_CANCEL (unless a result was set), or hides a form that is not modal. Every other
// way out of the modal loop is a close too (FormClose runs once): a quit request (left for
// the thread's own loop), a failed GetMessage, and the destruction of the window by
// someone else (its owner destroyed by the host takes the form with it).
//
// Destruction: a derived form calls Destroy() at the start of its own destructor, so its
// FormDestroy still runs as its own; ~TUIForm calls it again (it runs once).
class TUIForm {
public:
    enum TBorder { BORDER_NONE, BORDER_SINGLE };

    HWND Handle;
    TUIPanel *Client;
    // The window that ShowModal disables; null: the active window of the thread.
    HWND Owner;
    int ModalResult;

    TUIForm();
    virtual ~TUIForm();
    TUIForm(const TUIForm &) = delete;
    TUIForm &operator=(const TUIForm &) = delete;

    // No border, or a single border with the system menu only (no minimise or maximise).
    void SetBorder(TBorder border);
    void SetStayOnTop(bool stayOnTop);
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void CenterOnScreen();
    void SetPosition(int left, int top);
    int Left() const;
    int Top() const;
    // The caption (Windows-1252).
    void SetCaption(const char *caption);
    std::string Caption() const;
    // The colour behind the controls.
    void SetColor(COLORREF color);
    // The form's icon from an ICON resource of this module; 1 when loaded.
    int SetIcon(const char *resourceName);

    void Show();
    void Hide();
    bool IsShowing() const;
    int ShowModal();
    bool InModalLoop() const { return modal; }
    // Any thread (see above).
    void Close();
    // Runs FormDestroy and destroys the window (once).
    void Destroy();

    // Paints now what is invalid (after Invalidate, or the whole form).
    void Repaint();
    void Invalidate();
    // Lays the controls out again (after a change of bounds or visibility) and repaints.
    void Realign();
    // Takes and dispatches the messages pending for the calling thread (a quit request is
    // left for the thread's own loop).
    static void ProcessMessages();

    // The id of the thread that owns the form.
    DWORD ThreadId() const { return threadId; }

    // The handler of exceptions that leave a form's message handling (a control's handler,
    // a timer, a paint): called with the exception's text on the form's thread, after which
    // the message counts as handled. Without one the exception is logged and dropped, so it
    // never unwinds through the system's message dispatch. Process-wide.
    typedef void (*TExceptionHandler)(const char *exceptionText);
    static void SetExceptionHandler(TExceptionHandler handler);

protected:
    virtual void FormShow();
    virtual void FormClose();
    virtual void FormDestroy();
    virtual void FormMouseDown(POINT screen);
    virtual void FormMouseMove(POINT screen);
    virtual void FormMouseUp(POINT screen);
    virtual void FormMouseLeave();

private:
    friend class TUITimer;
    DWORD threadId;
    DWORD style;
    DWORD exStyle;
    COLORREF color;
    HICON iconBig;
    HICON iconSmall;
    bool modal;
    bool closeRan;   // FormClose ran during the current modal loop
    bool windowLost; // the window was destroyed by someone else (WM_NCDESTROY)
    bool classAcquired;
    bool trackingLeave;
    TUIControl *pressed;
    std::vector<TUITimer *> timers;
    UINT_PTR nextTimerId;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void HandleException(const char *text);
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    void DoClose();
    void Layout();
    POINT ScreenPoint(LPARAM lParam) const;
    TUIControl *ControlAt(POINT client);
};
