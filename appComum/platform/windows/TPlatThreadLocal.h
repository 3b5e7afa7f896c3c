#pragma once

class TPlatThread;

// The function a worker runs once: SetFuncProcess(SetFuncParam, extra).
typedef void (*TPlatThreadFunc)(void *SetFuncParam, void *extra);

// One system thread that runs one function once, then frees itself.
//
// It is created suspended: fill in the function, its arguments and the end handler, then
// Start it. When the body (Execute) has returned, the end handler runs and the object
// deletes itself. Both happen on the program's main thread (TPlatMainThread) when there is
// one, at its next taking of messages; otherwise on the worker thread itself, right after the
// body. Once started, the object may only be reached through a link that its end handler
// breaks under a lock, as TPlatThread does with Owner.
//
// An exception that leaves the function is caught and logged: the worker then ends as if the
// function had returned.
//
// A started thread holds a reference to the module its code lives in, released as the thread
// exits (FreeLibraryAndExitThread): a library whose worker outlives the call that started it
// is not unloaded under that worker.
//
// Terminate asks the function to stop; nothing interrupts it. The function sees the request
// through Current()->Terminated() (TPlatThread::Terminated() for short).
class TPlatThreadLocal {
public:
    TPlatThreadFunc SetFuncProcess;
    void *SetFuncParam;
    void *extra;
    // Runs once the body has returned, right before the object deletes itself.
    void (*OnTerminate)(TPlatThreadLocal *sender);
    // The TPlatThread that started this worker; that class reads and writes it under its lock.
    TPlatThread *Owner;

    TPlatThreadLocal();
    // Only for an object whose thread was never started; a started one deletes itself.
    ~TPlatThreadLocal();
    TPlatThreadLocal(const TPlatThreadLocal &) = delete;
    TPlatThreadLocal &operator=(const TPlatThreadLocal &) = delete;

    // 1 when the suspended thread exists.
    int IsCreated();
    // Lets the thread run; 1 when it was resumed.
    int Start();
    // Sets the stop request; the function keeps running until it notices.
    void Terminate();
    // 1 once Terminate was called.
    int Terminated();
    unsigned long ThreadId();
    // A handle of the thread that only waits for its end, for the caller to close; null when
    // there is no thread or it could not be duplicated.
    void *DuplicateThreadHandle();

    // The worker the calling thread runs; null on any other thread.
    static TPlatThreadLocal *Current();

private:
    void *hThread;
    void *module; // the reference the running thread holds on its module
    unsigned int threadId;
    volatile long terminated;

    void Execute();
    static unsigned int __stdcall ThreadProc(void *self);
    static void Finish(void *self);
};
