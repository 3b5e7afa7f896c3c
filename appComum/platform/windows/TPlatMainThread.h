#pragma once
#include <windows.h>

// A call handed from one thread to another: call(data).
typedef void (*TPlatMainCall)(void *data);

// The program's main thread, as the place where other threads have calls run.
//
// The program calls Init on its main thread at start; the thread that first calls it is the
// main thread from then on. Init creates a hidden message-only window owned by that thread,
// and calls reach it as messages to that window. They therefore run whenever the main thread
// takes its messages: inside the program's own message loop (GetMessage/DispatchMessage, as
// a window layer runs it), or in ProcessMessages for a program without a loop.
//
// Synchronize runs a call on the main thread and waits for it, like SendMessage: while the
// main thread is blocked and takes no messages, the caller waits with it. A thread must not
// hold a lock the main thread may wait for while it calls Synchronize. On the main thread
// itself, and while there is no main thread (before Init, after Close), the call runs at once
// in the calling thread.
//
// Post queues a call without waiting; it runs when the main thread next takes its messages.
class TPlatMainThread {
public:
    // On the main thread: records it and creates the window. 1 when ready (also when already
    // initialised by this thread), 0 when another thread is the main thread or the window
    // could not be created.
    static int Init();
    // On the main thread: runs the calls still queued (and waits for the ones already on their
    // way), destroys the window and forgets the main thread; later calls run in their calling
    // threads. 1 when done or when there was nothing to close, 0 on any other thread.
    static int Close();

    // 1 when the calling thread is the main thread.
    static int IsMainThread();
    // The main thread's id; 0 while there is none.
    static unsigned long MainThreadId();

    // Runs call(data) on the main thread and returns once it has run (see above). 1 when the
    // call ran, 0 when there was no call or it ended in an exception on the main thread (caught
    // there and logged: no call handed to the main thread lets an exception through).
    static int Synchronize(TPlatMainCall call, void *data);
    // Queues call(data) for the main thread. 1 when queued; 0 when there is no main thread or
    // the queue refused it, in which case nothing happens and the caller decides what to do.
    static int Post(TPlatMainCall call, void *data);

    // On the main thread: takes and dispatches every pending message of the thread (calls
    // included). When nothing is pending it first waits up to waitMilliseconds for something
    // to arrive. Returns how many calls it ran; 0 on any other thread. A quit message is left
    // in the queue for the program's own loop.
    static int ProcessMessages(unsigned int waitMilliseconds = 0);

    // Waits up to milliseconds for a handle (a thread, an event) to be signalled. On the main
    // thread the calls handed to it keep running meanwhile, sent and posted ones, so that a
    // thread waiting in Synchronize cannot block the wait; no other message is taken (the
    // program's windows see nothing until the wait ends). On any other thread a plain wait.
    // 1 when the handle was signalled, 0 on time-out or failure.
    static int WaitHandle(void *handle, unsigned int milliseconds);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static HWND CreateCallWindow();
};
