#include "TPlatThread.h"

#include <windows.h>

#include "PlatRotinas.h"
#include "TPlatLock.h"
#include "TPlatMainThread.h"
#include "TPlatThreadLocal.h"
#include "TPlatTrace.h"

namespace {

// Guards the link between owners and their workers (TPlatThreadLocal::Owner). An end
// handler must read its owner and take that owner's mutex without the owner being destroyed
// in between, so both happen under this lock; the destructor and Start cut links under it.
// Always taken before an owner's mutex. Lives as long as the module (rot_ModuleLock): a
// TPlatThread with static storage may still need it while the program's statics go away.
TPlatMutex *volatile linkLock = nullptr;

TPlatMutex &LinkLock()
{
    return rot_ModuleLock(&linkLock);
}

} // namespace

TPlatThread::TPlatThread() : running(0), worker(nullptr)
{
    TRACE_L();
}

TPlatThread::~TPlatThread()
{
    TRACE_L();
    TPlatLock link(LinkLock());
    Stop();
    TPlatLock lock(mutex);
    if (worker) {
        // Its end handler will find no owner and leave this (freed) object alone.
        worker->Owner = nullptr;
        worker = nullptr;
    }
}

int TPlatThread::Start(void (*SetFuncProcess)(void *SetFuncParam, void *extra), void *SetFuncParam, void *extra)
{
    TRACE_L("SetFuncProcess=[%p] SetFuncParam=[%p] extra=[%p]", reinterpret_cast<void *>(SetFuncProcess),
            SetFuncParam, extra);
    // Both locks stay held until running is set, so an end handler of the new worker,
    // however early it comes, finds the flag set and clears it.
    TPlatLock link(LinkLock());
    TPlatLock lock(mutex);
    if (running) {
        LOG_ERRO("Thread ja esta em execução\n");
        return TRACE_RET(0);
    }
    TPlatThreadLocal *created = new TPlatThreadLocal();
    if (!created->IsCreated()) {
        delete created;
        return TRACE_RET(0);
    }
    created->OnTerminate = &TPlatThread::WorkerEnded;
    created->SetFuncProcess = SetFuncProcess;
    created->SetFuncParam = SetFuncParam;
    created->extra = extra;
    // A stopped worker may still be finishing: its end no longer concerns this object.
    if (worker)
        worker->Owner = nullptr;
    created->Owner = this;
    worker = created;
    if (!created->Start()) {
        // The thread stays suspended and is never freed; nothing else can be done with it.
        created->Owner = nullptr;
        worker = nullptr;
        return TRACE_RET(0);
    }
    running = 1;
    return TRACE_RET(1);
}

int TPlatThread::Stop()
{
    TRACE_L();
    TPlatLock lock(mutex);
    int wasRunning = running;
    // worker is alive while set: its end handler clears it under this mutex before the
    // object deletes itself.
    if (running && worker)
        worker->Terminate();
    running = 0;
    return TRACE_RET(wasRunning);
}

int TPlatThread::IsRunning()
{
    TRACE_L();
    TPlatLock lock(mutex);
    return TRACE_RET((int)running);
}

namespace {

// A synchronised call of a worker, on its way to the main thread.
struct WorkerCall {
    void (*callback)(void *data);
    void *data;
    TPlatThreadLocal *sender; // the calling worker: alive, since it waits for this call
    int skipped;
};

void RunWorkerCall(void *param)
{
    WorkerCall *call = static_cast<WorkerCall *>(param);
    // Stopped while its call was waiting for the main thread: whoever stopped it no longer
    // wants to hear from it, and may be taking down what the callback would touch.
    if (call->sender && call->sender->Terminated()) {
        LOG_WARN("Chamada sincronizada descartada: a thread foi parada, callback=[%p]\n",
                 reinterpret_cast<void *>(call->callback));
        call->skipped = 1;
        return;
    }
    call->callback(call->data);
}

} // namespace

int TPlatThread::CallSynchronized(void (*callback)(void *data), void *data)
{
    TRACE_L("callback=[%p] data=[%p]", reinterpret_cast<void *>(callback), data);
    if (!callback)
        return TRACE_RET(0);
    // A worker that was asked to stop runs no callback at all: not on the main thread, and
    // never on its own thread, where a user-interface callback must not run.
    TPlatThreadLocal *self = TPlatThreadLocal::Current();
    if (self && self->Terminated()) {
        LOG_WARN("Chamada sincronizada descartada: a thread foi parada, callback=[%p]\n",
                 reinterpret_cast<void *>(callback));
        return TRACE_RET(0);
    }
    int toMainThread = self != nullptr;
    if (!toMainThread) {
        TPlatLock lock(mutex);
        toMainThread = worker && running;
    }
    if (!toMainThread) {
        callback(data);
        return TRACE_RET(1);
    }
    // No lock is held while waiting: the main thread may need this object's mutex before it
    // gets to the call.
    WorkerCall call = {callback, data, self, 0};
    int ran = TPlatMainThread::Synchronize(&RunWorkerCall, &call);
    return TRACE_RET(ran && !call.skipped ? 1 : 0);
}

int TPlatThread::Join(unsigned int milliseconds)
{
    TRACE_L("milliseconds=[%u]", milliseconds);
    void *handle = nullptr;
    {
        TPlatLock lock(mutex);
        if (!worker)
            return TRACE_RET(1);
        if (worker == TPlatThreadLocal::Current()) {
            LOG_ERRO("Join chamado pela própria thread\n");
            return TRACE_RET(0);
        }
        // worker is alive while set (its end handler clears it under this mutex).
        handle = worker->DuplicateThreadHandle();
    }
    if (!handle)
        return TRACE_RET(0);
    int ended = TPlatMainThread::WaitHandle(handle, milliseconds);
    CloseHandle(static_cast<HANDLE>(handle));
    if (!ended)
        LOG_ERRO("A thread não terminou no tempo limite, milliseconds=[%u]\n", milliseconds);
    return TRACE_RET(ended);
}

int TPlatThread::Terminated()
{
    TRACE_L();
    TPlatThreadLocal *current = TPlatThreadLocal::Current();
    return TRACE_RET(current && current->Terminated() ? 1 : 0);
}

void TPlatThread::WorkerEnded(TPlatThreadLocal *sender)
{
    TRACE_L("sender=[%p]", (void *)sender);
    TPlatLock link(LinkLock());
    TPlatThread *owner = sender->Owner;
    if (!owner)
        return;
    TPlatLock lock(owner->mutex);
    if (owner->worker == sender) {
        owner->running = 0;
        owner->worker = nullptr;
    }
    sender->Owner = nullptr;
}
