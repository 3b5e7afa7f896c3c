#pragma once
#include <windows.h>

#include "TArvoMemory.h"

// The application window a request comes from, and the title that names it: a browser's
// address, the window text, or "UNKNOW".
//
// The window belongs to the host application, whose thread may be blocked waiting for the very
// request being served: the title comes from the text the system keeps for the window, and a
// message to the window (the browser's accessibility object) is sent only with a limit of
// about a second. Disabling and enabling a window of another thread never waits for that
// thread: a helper thread does it, in order, whenever the host's thread takes its messages
// again (after the request has released what it holds).
class TParentWin {
public:
    HWND hParentWnd;        // the window found by the last Update; null when none was found
    HWND hParentWndExtern;  // a window handed in by the caller (ParentSetWND); null when none
    TArvoMemory TitleParentWnd;

    TParentWin();
    ~TParentWin();
    TParentWin(const TParentWin &) = delete;
    TParentWin &operator=(const TParentWin &) = delete;

    // Finds the window (the external one, else the foreground window) and its title.
    void Update();
    // The address in the address bar of a Chromium-family browser window, through its
    // accessibility interface; 1 when the title was set from it.
    int TryGetBrowserURL(HWND hTryGetURL);
    // The title of the last Update, or "NO TITLE" when no window was found.
    const char *ParentGetTitle();
    // Disables (0) or enables again (1) the window, only when the caller handed one in. Calls
    // nest: the window disabled by the first 0 is enabled again by the matching 1, and only a
    // window that this object disabled is ever enabled.
    void ParentEnable(int IsEnabled);
    int ParentSetWND(HWND SetParentWndExtern);

private:
    int disableDepth;   // ParentEnable(0) calls not yet matched by a 1
    HWND disabledWnd;   // the window this object disabled; null when it disabled none
};
