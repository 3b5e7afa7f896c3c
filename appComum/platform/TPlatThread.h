#pragma once
#include "TPlatMutex.h"

class TPlatThreadLocal;

// Runs one function once on a thread of its own: Start(SetFuncProcess, SetFuncParam, extra)
// calls SetFuncProcess(SetFuncParam, extra) on a new worker thread.
//
// running is 1 from a successful Start until Stop or the end of the worker. The end of the
// worker is reported by its end handler, which runs on the program's main thread (see
// TPlatMainThread) when that thread next takes its messages. Until then IsRunning stays 1
// and Start refuses, just as while the function is still busy: the flag only drops where
// the main thread can see it happen. A program that never set up a main thread gets the end
// handler on the worker thread itself, right after the function, so the flag always drops
// once the worker has ended.
//
// Stop only asks: the function is never interrupted and Stop does not wait for it. The
// function runs with no lock held and checks TPlatThread::Terminated() where it can stop
// (a static query: it answers for the worker the calling thread runs, so the function needs
// no access to this object). After Stop, Start may begin a new worker at once; the old one
// finishes on its own and no longer touches this object.
//
// The object may be destroyed while its worker runs: the destructor stops the worker and
// cuts its link to the object, so the end handler never reaches freed memory. What the
// function was given (SetFuncParam, extra) stays the caller's to keep alive until it ends:
// Stop, then Join with a time limit, and free it only when Join says the worker is gone.
//
// An exception that leaves the function is caught and logged on the worker thread, and the
// worker ends as usual (running drops with its end handler); one that leaves a synchronised
// callback is caught on the main thread and makes CallSynchronized return 0.
class TPlatThread {
public:
    TPlatThread();
    virtual ~TPlatThread();
    TPlatThread(const TPlatThread &) = delete;
    TPlatThread &operator=(const TPlatThread &) = delete;

    // 1 when the worker was started; 0 (logged) while the previous one is still running or
    // when no thread could be created. SetFuncProcess may be null: the worker then just ends.
    int Start(void (*SetFuncProcess)(void *SetFuncParam, void *extra), void *SetFuncParam, void *extra);
    // Asks the running worker to stop and clears the running flag; returns whether it was set.
    int Stop();
    int IsRunning();
    // Waits up to milliseconds for the last started worker's thread to end; on the main thread
    // the calls handed to it keep running meanwhile (TPlatMainThread::WaitHandle), so a worker
    // waiting in CallSynchronized does not block the wait. Does not ask the worker to stop:
    // call Stop first for that. 1 when no worker of the last Start is alive any more (also when
    // there never was one); 0 when it still runs at the time limit, or when called by that
    // worker itself. When 0, the worker may still use whatever it was given: do not free it.
    int Join(unsigned int milliseconds);
    // On a worker thread (of any TPlatThread) and while this object's worker runs, runs
    // callback(data) on the main thread and returns once it has run (see
    // TPlatMainThread::Synchronize: it waits for as long as the main thread takes no messages).
    // Otherwise, and on the main thread itself, calls it at once. A worker that was asked to
    // stop has its calls dropped, also one already waiting for the main thread: after Stop
    // its callbacks run nowhere. 1 when the callback ran; 0 when dropped, when there was no
    // callback, or when it ended in an exception on the main thread (caught and logged there).
    int CallSynchronized(void (*callback)(void *data), void *data);

    // On a worker thread: 1 once its TPlatThread asked it to stop. 0 on any other thread.
    static int Terminated();

private:
    TPlatMutex mutex;          // guards running and worker
    unsigned char running;     // 1 from a successful Start until Stop or the end of the worker
    TPlatThreadLocal *worker;  // the last Start's worker, until its end handler has run

    static void WorkerEnded(TPlatThreadLocal *sender);
};
