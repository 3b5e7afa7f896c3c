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
// The CryptoAPI's answer to "which window did the application set for this context"
// (PP_CLIENT_HWND); null when none.
typedef void(WINAPI *TParentWinFuncReturnhWnd)(HWND *phWnd);

class TParentWin {
public:
    HWND hParentWnd;        // the window found by the last Update; null when none was found
    HWND hParentWndExtern;  // a window handed in by the caller (ParentSetWND); null when none
    TArvoMemory TitleParentWnd;

    TParentWin();
    ~TParentWin();
    TParentWin(const TParentWin &) = delete;
    TParentWin &operator=(const TParentWin &) = delete;

    // Finds the window and its title: the window handed in, else the one the application set
    // for its CryptoAPI context, else a window of this process (OwnProcessWindow). Without any
    // of these the title is the name of the process's executable: never a window of another
    // process, whose title would name the wrong application in the request.
    void Update();
    // The foreground window when this process owns it, else this thread's active window, else a
    // visible top-level window of this process (one with a title first); null when none.
    static HWND OwnProcessWindow();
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
    // The CryptoAPI's callback of the context, asked at each Update when no window was handed in.
    void ParentSetFuncReturnhWnd(TParentWinFuncReturnhWnd func);

private:
    TParentWinFuncReturnhWnd funcReturnhWnd;
    int titleFromProgram; // the last Update found no window: the title is the executable's name
    int disableDepth;   // ParentEnable(0) calls not yet matched by a 1
    HWND disabledWnd;   // the window this object disabled; null when it disabled none
};
