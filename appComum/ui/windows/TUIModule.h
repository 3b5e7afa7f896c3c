#pragma once
#include <windows.h>

// The module (program or library) that holds this code, its pictures and the window class
// of its forms. Inside a provider library the module is the library, not the program that
// loaded it: resources are looked up and the class registered under the library's handle,
// so two of our libraries in one process keep their classes apart.
//
// The window class is registered by the first form created and unregistered when the last
// one is destroyed, so no class of ours outlives its window procedure when a library is
// unloaded.
class TUIModule {
public:
    static HINSTANCE Handle();
    // The form class ("OrbelUIForm"): registered with wndProc when the first user asks for it.
    // 0 when it could not be registered.
    static ATOM AcquireFormClass(WNDPROC wndProc);
    static void ReleaseFormClass();
    static const wchar_t *FormClassName();
};
