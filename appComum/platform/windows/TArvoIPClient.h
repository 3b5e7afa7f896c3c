#pragma once
#include <windows.h>

#include "TPlatThread.h"

// Largest message, in bytes, in either direction of the pipe.
enum { IPC_BUFFER_SIZE = 1024 };

// The server's message handler: handler(context, request, lenRequest, reply, lenReply).
// request holds lenRequest bytes followed by a zero byte. reply is the same buffer as request
// (IPC_BUFFER_SIZE bytes) and *lenReply comes in as IPC_BUFFER_SIZE; the handler sets it to
// the number of bytes to send back (0 sends nothing). A result of 0 closes the connection,
// any other keeps it open for the next request. It runs on the connection's own thread, so
// several calls may run at once.
typedef int (*TArvoIPCFunc)(void *context, char *request, int lenRequest, char *reply, int *lenReply);

// The server side of one accepted pipe connection, served on a thread of its own by
// ClientProcess: read one request, hand it to the handler, write its reply, until the client
// closes the pipe, the handler returns 0 or the server asks it to stop.
//
// The TArvoIPC server that accepted the connection owns the object (see TArvoIPC.h). The
// connection thread never touches the server: it only uses what it was given here, so it
// may outlive the server object.
//
// The pipe handle was opened for overlapped I/O: every read and write waits for the data or
// for RequestStop, whichever comes first, and at most IdleTimeout milliseconds: a client that
// sends nothing (or takes no reply) for that long loses the connection.
//
// After the first request the connection learns the client's mandatory integrity level from
// the client's identification token; the handler reads it with CallerIntegrity.
class TArvoIPClient {
public:
    volatile LONG running;  // 1 once the connection thread has started
    HANDLE hPipe;           // the connected pipe instance; INVALID_HANDLE_VALUE once closed
    TPlatThread thread;     // runs ClientProcess
    TArvoIPCFunc handler;
    void *handlerContext;
    DWORD IdleTimeout;      // milliseconds; the server sets its own before Start (10,000 until then)

    // Takes over the connected instance: the object closes it.
    TArvoIPClient(HANDLE connectedPipe, TArvoIPCFunc handlerFunc, void *context);
    // Only for an object whose thread never started, or has ended (see Release).
    ~TArvoIPClient();
    TArvoIPClient(const TArvoIPClient &) = delete;
    TArvoIPClient &operator=(const TArvoIPClient &) = delete;

    // Starts the connection thread; false when no thread could be started.
    bool Start();
    // Asks the connection thread to end: a pending read or write is cancelled and the handler
    // is not called again. The call of the handler under way, if any, runs to its end.
    void RequestStop();
    // Waits up to milliseconds for the connection thread to end, up to the exit of the system
    // thread (nothing of it runs any more, trace records included); true when it has.
    bool WaitEnded(DWORD milliseconds);
    // The thread id of the connection thread, 0 before it started.
    DWORD ThreadId();
    // The owner lets go of a started object. true: the thread has ended and the owner deletes
    // the object now. false: the thread is still on its way and deletes the object itself
    // when it ends; the owner must not touch it again.
    bool Release();

    // The connection thread's body (self is the TArvoIPClient).
    static void ClientProcess(void *self, void *extra);

    // On a connection thread, inside the handler: the mandatory integrity level of the client
    // whose request it handles, as the last part of the label's SID (SECURITY_MANDATORY_LOW_RID,
    // SECURITY_MANDATORY_MEDIUM_RID, ...). SECURITY_MANDATORY_UNTRUSTED_RID (0) when it could
    // not be read, and on any other thread.
    static DWORD CallerIntegrity();

private:
    enum { STATE_SERVING = 0, STATE_ENDED = 1, STATE_RELEASED = 2 };

    HANDLE hStop;            // manual-reset event set by RequestStop
    HANDLE hEnded;           // manual-reset event set when the thread is done with the pipe
    HANDLE hThread;          // the connection thread, taken by the thread itself at its start
    volatile LONG state;     // STATE_*, decides who deletes the object
    volatile DWORD threadId;
    char buff[IPC_BUFFER_SIZE + 1]; // one byte more, so a full request is still terminated

    void Serve();
    int WaitIO(BOOL started, OVERLAPPED *ov, DWORD *transferred, DWORD *error);
    // The integrity level of the client that sent the request just read; false when the thread
    // could not stop acting as the client (the connection must end).
    bool ReadCallerIntegrity(DWORD *integrity);
};
