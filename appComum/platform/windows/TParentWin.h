#pragma once
#include <windows.h>

#include "TArvoMemory.h"

// The application window a request comes from, and the title that names it: a browser's
// address, the window text, or "UNKNOW".
//
// The window belongs to the host application, whose thread may be blocked waiting for the very
// request being served: the title comes from the text the system keeps for the window, and a
// message to the window (the browser's accessibility object, enabling it) is sent only with a
// limit of about a second; a window that does not answer in time is left alone.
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
    // Enables or disables the window, only when the caller handed one in.
    void ParentEnable(int IsEnabled);
    int ParentSetWND(HWND SetParentWndExtern);
};
