#include "TPlatThreadLocal.h"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <exception>

#include "TPlatMainThread.h"
#include "TPlatTrace.h"

namespace {
thread_local TPlatThreadLocal *currentWorker = nullptr;
}

TPlatThreadLocal::TPlatThreadLocal()
    : SetFuncProcess(nullptr), SetFuncParam(nullptr), extra(nullptr), OnTerminate(nullptr), Owner(nullptr),
      hThread(nullptr), module(nullptr), threadId(0), terminated(0)
{
    TRACE_L();
    hThread = reinterpret_cast<void *>(
        _beginthreadex(nullptr, 0, &TPlatThreadLocal::ThreadProc, this, CREATE_SUSPENDED, &threadId));
    if (!hThread)
        LOG_ERRO("Falha ao criar a thread, errno=[%d] GetLastError=[%d]\n", errno, (int)GetLastError());
}

TPlatThreadLocal::~TPlatThreadLocal()
{
    TRACE_L();
    // The thread may still be on its way out; closing the handle does not disturb it.
    if (hThread)
        CloseHandle(hThread);
}

int TPlatThreadLocal::IsCreated()
{
    TRACE_L();
    return TRACE_RET(hThread ? 1 : 0);
}

int TPlatThreadLocal::Start()
{
    TRACE_L();
    if (!hThread)
        return TRACE_RET(0);
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&TPlatThreadLocal::ThreadProc), &self))
        LOG_ERRO("Falha no GetModuleHandleEx, GetLastError=[%d]\n", (int)GetLastError());
    module = self;
    if (ResumeThread(hThread) == (DWORD)-1) {
        LOG_ERRO("Falha no ResumeThread, GetLastError=[%d]\n", (int)GetLastError());
        module = nullptr;
        if (self)
            FreeLibrary(self);
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

void TPlatThreadLocal::Terminate()
{
    TRACE_L();
    InterlockedExchange(reinterpret_cast<volatile LONG *>(&terminated), 1);
}

int TPlatThreadLocal::Terminated()
{
    TRACE_L();
    return TRACE_RET(InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(&terminated), 0, 0) ? 1 : 0);
}

unsigned long TPlatThreadLocal::ThreadId()
{
    TRACE_L();
    return TRACE_RET((unsigned long)threadId);
}

TPlatThreadLocal *TPlatThreadLocal::Current()
{
    TRACE_L();
    return TRACE_RET(currentWorker);
}

void *TPlatThreadLocal::DuplicateThreadHandle()
{
    TRACE_L();
    HANDLE copy = nullptr;
    if (!hThread || !DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(hThread), GetCurrentProcess(), &copy,
                                     SYNCHRONIZE, FALSE, 0)) {
        LOG_ERRO("Falha no DuplicateHandle da thread, GetLastError=[%d]\n", (int)GetLastError());
        return TRACE_RET((HANDLE) nullptr);
    }
    return TRACE_RET(copy);
}

void TPlatThreadLocal::Execute()
{
    TRACE_L("SetFuncProcess=[%p] SetFuncParam=[%p] extra=[%p]", reinterpret_cast<void *>(SetFuncProcess),
            SetFuncParam, extra);
    if (!SetFuncProcess)
        return;
    // Nothing may leave the thread's body: an exception here would end the whole process,
    // which may be someone else's program. The worker just ends, and its end handler runs as
    // usual.
    try {
        SetFuncProcess(SetFuncParam, extra);
    } catch (const std::exception &e) {
        LOG_ERRO("Exceção não tratada na thread, a thread foi encerrada. Message=[%s]\n", e.what());
    } catch (...) {
        LOG_ERRO("Exceção desconhecida não tratada na thread, a thread foi encerrada.\n");
    }
}

unsigned int __stdcall TPlatThreadLocal::ThreadProc(void *self)
{
    TPlatThreadLocal *worker = static_cast<TPlatThreadLocal *>(self);
    HMODULE module = static_cast<HMODULE>(worker->module);
    {
        // Closed before the hand-over below: once posted, the object belongs to the main
        // thread, which may already be deleting it.
        TRACE_L("self=[%p]", self);
        currentWorker = worker;
        worker->Execute();
        currentWorker = nullptr;
    }
    if (!TPlatMainThread::Post(&TPlatThreadLocal::Finish, worker))
        Finish(worker);
    // The last reference may unload the library: nothing of it runs after this call.
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

void TPlatThreadLocal::Finish(void *self)
{
    TPlatThreadLocal *worker = static_cast<TPlatThreadLocal *>(self);
    {
        TRACE_L("self=[%p]", self);
        if (worker->OnTerminate)
            worker->OnTerminate(worker);
    }
    delete worker;
}
