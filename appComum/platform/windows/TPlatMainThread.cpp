#include "TPlatMainThread.h"

#include <exception>

#include "PlatTimer.h"
#include "PlatRotinas.h"
#include "TPlatLock.h"
#include "TPlatTrace.h"

namespace {

const UINT MSG_CALL_SYNC = WM_APP + 0x101;   // lParam: SyncCall*; the sender waits
const UINT MSG_CALL_POSTED = WM_APP + 0x102; // wParam: the call, lParam: its data
const char CALL_WINDOW_CLASS[] = "TPlatMainThreadCalls";

// One Synchronize call, living on the waiting caller's stack.
struct SyncCall {
    TPlatMainCall call;
    void *data;
    volatile LONG done;   // the main thread took the call (it ran, or it threw)
    volatile LONG failed; // it threw
};

// Guarded by StateLock().
DWORD mainThreadId = 0;
HWND callWindow = nullptr;
int sendersInFlight = 0; // Synchronize callers between picking the window up and SendMessage's return

// Touched by the main thread only.
int callsRun = 0;

// Lives as long as the module (rot_ModuleLock): workers may still hand calls over while the
// program's statics go away.
TPlatMutex *volatile stateLock = nullptr;

TPlatMutex &StateLock()
{
    return rot_ModuleLock(&stateLock);
}

// Runs a call handed over by another thread; 1 when it returned, 0 when it threw. Nothing may
// leave it: the call runs under DispatchMessage or SendMessage, and an exception crossing the
// system's frames ends the whole process.
int RunCall(TPlatMainCall call, void *data)
{
    try {
        call(data);
        return 1;
    } catch (const std::exception &e) {
        LOG_ERRO("Exceção não tratada na chamada entregue a thread principal, call=[%p] Message=[%s]\n",
                 reinterpret_cast<void *>(call), e.what());
    } catch (...) {
        LOG_ERRO("Exceção desconhecida não tratada na chamada entregue a thread principal, call=[%p]\n",
                 reinterpret_cast<void *>(call));
    }
    return 0;
}

} // namespace

HWND TPlatMainThread::CreateCallWindow()
{
    TRACE_L();
    // The class belongs to the module holding this code, so that a DLL and its host program
    // each have their own.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&TPlatMainThread::WindowProc), &module);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TPlatMainThread::WindowProc;
    wc.hInstance = module;
    wc.lpszClassName = CALL_WINDOW_CLASS;
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        LOG_ERRO("Falha no RegisterClassEx, GetLastError=[%d]\n", (int)GetLastError());
        return TRACE_RET((HWND) nullptr);
    }
    HWND window = CreateWindowExA(0, CALL_WINDOW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (!window)
        LOG_ERRO("Falha no CreateWindowEx, GetLastError=[%d]\n", (int)GetLastError());
    return TRACE_RET(window);
}

int TPlatMainThread::Init()
{
    TRACE_L();
    TPlatLock lock(StateLock());
    DWORD self = GetCurrentThreadId();
    if (mainThreadId == self)
        return TRACE_RET(1);
    if (mainThreadId != 0) {
        LOG_ERRO("Init: a thread principal ja foi definida, mainThreadId=[%lu]\n", (unsigned long)mainThreadId);
        return TRACE_RET(0);
    }
    // The window proc takes no lock, so creating the window under the lock is safe.
    HWND window = CreateCallWindow();
    if (!window)
        return TRACE_RET(0);
    callWindow = window;
    mainThreadId = self;
    return TRACE_RET(1);
}

int TPlatMainThread::Close()
{
    TRACE_L();
    HWND window;
    {
        TPlatLock lock(StateLock());
        if (mainThreadId == 0)
            return TRACE_RET(1);
        if (mainThreadId != GetCurrentThreadId()) {
            LOG_ERRO("Close: chamado fora da thread principal\n");
            return TRACE_RET(0);
        }
        window = callWindow;
        callWindow = nullptr;
        mainThreadId = 0;
    }
    // From here on no call is posted or sent. The ones posted before are in the queue and
    // the senders that picked the window up are about to deliver: run them all, so that no
    // caller is left waiting and no end of a worker is lost.
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        {
            TPlatLock lock(StateLock());
            if (sendersInFlight == 0)
                break;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE | QS_POSTMESSAGE);
    }
    DestroyWindow(window);
    return TRACE_RET(1);
}

int TPlatMainThread::IsMainThread()
{
    TRACE_L();
    TPlatLock lock(StateLock());
    return TRACE_RET(mainThreadId != 0 && mainThreadId == GetCurrentThreadId() ? 1 : 0);
}

unsigned long TPlatMainThread::MainThreadId()
{
    TRACE_L();
    TPlatLock lock(StateLock());
    return TRACE_RET((unsigned long)mainThreadId);
}

int TPlatMainThread::Synchronize(TPlatMainCall call, void *data)
{
    TRACE_L("call=[%p] data=[%p]", reinterpret_cast<void *>(call), data);
    if (!call)
        return TRACE_RET(0);
    HWND window = nullptr;
    {
        TPlatLock lock(StateLock());
        if (mainThreadId != 0 && mainThreadId != GetCurrentThreadId()) {
            window = callWindow;
            sendersInFlight++;
        }
    }
    if (window) {
        SyncCall sync = {call, data, 0, 0};
        SendMessageA(window, MSG_CALL_SYNC, 0, reinterpret_cast<LPARAM>(&sync));
        {
            TPlatLock lock(StateLock());
            sendersInFlight--;
        }
        if (sync.done)
            return TRACE_RET(sync.failed ? 0 : 1);
        // Only when the main thread's window went away under the call.
        LOG_ERRO("Synchronize: a chamada nao chegou a thread principal, GetLastError=[%d]\n", (int)GetLastError());
    }
    // The caller's own thread: an exception goes back to the caller, as with any direct call.
    call(data);
    return TRACE_RET(1);
}

int TPlatMainThread::Post(TPlatMainCall call, void *data)
{
    TRACE_L("call=[%p] data=[%p]", reinterpret_cast<void *>(call), data);
    if (!call)
        return TRACE_RET(0);
    // Posting under the lock keeps Close from missing a call on its way.
    TPlatLock lock(StateLock());
    if (!callWindow)
        return TRACE_RET(0);
    if (!PostMessageA(callWindow, MSG_CALL_POSTED, reinterpret_cast<WPARAM>(call), reinterpret_cast<LPARAM>(data))) {
        LOG_ERRO("Falha no PostMessage, GetLastError=[%d]\n", (int)GetLastError());
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TPlatMainThread::ProcessMessages(unsigned int waitMilliseconds)
{
    TRACE_L("waitMilliseconds=[%u]", waitMilliseconds);
    if (!IsMainThread())
        return TRACE_RET(0);
    int before = callsRun;
    MSG msg;
    if (waitMilliseconds && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
        MsgWaitForMultipleObjectsEx(0, nullptr, waitMilliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return TRACE_RET(callsRun - before);
}

int TPlatMainThread::WaitHandle(void *handle, unsigned int milliseconds)
{
    TRACE_L("handle=[%p] milliseconds=[%u]", handle, milliseconds);
    if (!handle)
        return TRACE_RET(0);
    HWND window = nullptr;
    {
        TPlatLock lock(StateLock());
        if (mainThreadId != 0 && mainThreadId == GetCurrentThreadId())
            window = callWindow;
    }
    if (!window)
        return TRACE_RET(WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0 ? 1 : 0);

    unsigned int mark;
    TimerStart(mark);
    for (;;) {
        // Any PeekMessage delivers the calls sent to this thread (Synchronize); the filter keeps
        // the posted messages of the program's own windows in the queue.
        int ran = 0;
        MSG msg;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            ran++;
        }
        unsigned int elapsed = (unsigned int)GetTickCount() - mark;
        DWORD remaining = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
        DWORD result =
            MsgWaitForMultipleObjectsEx(1, reinterpret_cast<HANDLE *>(&handle), remaining, QS_SENDMESSAGE | QS_POSTMESSAGE, 0);
        if (result == WAIT_OBJECT_0) {
            // What the ended thread handed over on its way out (its end handler) runs now.
            while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            return TRACE_RET(1);
        }
        if (result == WAIT_TIMEOUT)
            return TRACE_RET(0);
        if (result == WAIT_FAILED) {
            LOG_ERRO("Falha no MsgWaitForMultipleObjectsEx, GetLastError=[%d]\n", (int)GetLastError());
            return TRACE_RET(0);
        }
        // Woken by a message that is not ours (one of the program's windows): it stays queued,
        // so give the handle a short plain wait before looking again instead of spinning.
        if (!ran && WaitForSingleObject(handle, remaining < 10 ? remaining : 10) == WAIT_OBJECT_0) {
            while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            return TRACE_RET(1);
        }
    }
}

LRESULT CALLBACK TPlatMainThread::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TRACE_L("window=[%p] message=[%u]", (void *)window, message);
    switch (message) {
    case MSG_CALL_SYNC: {
        SyncCall *sync = reinterpret_cast<SyncCall *>(lParam);
        if (!RunCall(sync->call, sync->data))
            InterlockedExchange(&sync->failed, 1);
        callsRun++;
        InterlockedExchange(&sync->done, 1);
        return TRACE_RET(0);
    }
    case MSG_CALL_POSTED:
        RunCall(reinterpret_cast<TPlatMainCall>(wParam), reinterpret_cast<void *>(lParam));
        callsRun++;
        return TRACE_RET(0);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
