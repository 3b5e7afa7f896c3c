#pragma once
#include <windows.h>

#include "TArvoIPClient.h"
#include "TArvoList.h"
#include "TPlatMutex.h"
#include "TPlatThread.h"

// Short text commands between the processes of one user's logon session over the named pipe
// "\\.\pipe\<name>.<user SID>.<session id>": message type and read mode, one request followed by
// one reply of at most IPC_BUFFER_SIZE bytes each. The same class serves both sides.
//
// The name carries the user of the process token and its logon session, so each user and
// session has a pipe of its own: another user can neither take the name first nor be found by
// our clients. Without the user's SID the object has no pipe path and every Connect and
// CreateServer fails.
//
// Client: Connect, then ProcessMessage as often as wanted, then Disconnect (or destroy). A
// client object is used by one thread at a time. Connect trusts a server only when the process
// at the other end of the pipe runs as our own user (ServerRunsAs).
//
// Server: CreateServer(handler, context) makes this process the one that serves the name.
// A server thread accepts connections and hands each to a TArvoIPClient, which serves it on a
// thread of its own and calls the handler for every request (see TArvoIPCFunc).
//
// The pipe:
// - Only the current user may open it: the access list grants everything to the user of the
//   process token and nothing to anyone else, and is protected from inherited entries. A
//   low mandatory label ("no write up" from low integrity) lets the user's sandboxed
//   processes still reach it; where the system refuses the label, the pipe is created with the
//   access list alone and a warning is logged. (Wine stores the access list but checks
//   neither it nor the label, and drops the label.)
// - Clients of other machines are rejected, and no handle of it is inheritable.
// - The first instance is created by CreateServer itself with the first-instance flag, so
//   CreateServer fails while another object or process serves the same name, and no other
//   process can slip in a server of its own once it succeeded. Where the flag is ignored
//   (Wine), CreateServer counts the instances of the name right after creating its own and
//   gives up when there is any other.
// - After accepting a client, the server thread creates the next instance before the
//   connection is served, so a client never finds the name without a free instance (clients
//   intermittently failed under Wine otherwise).
// - Clients open it with identification-level impersonation only, so whoever serves the
//   name cannot act as the client; the server uses that level to learn each client's
//   integrity (TArvoIPClient::CallerIntegrity).
// - At most MaxConnections connections are served at once: while that many are open, no new
//   instance is created and clients find the pipe busy. A connection that sends nothing for
//   IdleTimeout milliseconds (or does not take its reply for as long) is closed.
//
// Ownership and shutdown:
// - The server owns its TArvoIPClient objects, listed in clientes. The server thread frees
//   the ones whose connection has ended each time it accepts a new one; StopServer frees the
//   rest.
// - StopServer (also run by the destructor and by Disconnect on a server) wakes the blocked
//   accept through an event (the pipe handles are overlapped), waits for the server thread,
//   asks every connection thread to stop (their pending reads and writes are cancelled) and
//   waits for them, all within StopTimeout milliseconds per stage. A connection whose handler
//   is still busy by then, or the one whose handler called StopServer itself, is let go: it
//   frees itself when its handler returns, without calling the handler again. StopServer
//   then reports false. The handler's context must stay alive until such a handler returns.
// - Once stopped, the object may serve again (CreateServer) or act as a client.
class TArvoIPC {
public:
    HANDLE hPipe;                 // client: the connected pipe; server: the last instance created
    volatile LONG active;         // client: connected; server: accepting
    TArvoIPCFunc handler;         // server: the message handler
    void *handlerContext;
    TArvoList clientes;           // server: the TArvoIPClient of every connection not yet freed
                                  // (guarded by its own mutex)
    int sizeBuffer;               // IPC_BUFFER_SIZE
    char pathPipe[256];           // "\\.\pipe\" + name + "." + user SID + "." + session id; "" when
                                  // the user is unknown
    TPlatThread threadServer;     // runs ServerProcess
    DWORD StopTimeout;            // milliseconds StopServer waits for each stage; 5,000
    DWORD ReplyTimeout;           // client: milliseconds ProcessMessage waits for its write and
                                  // the reply together; 5,000
    int MaxConnections;           // server: connections served at once; 16
    DWORD IdleTimeout;            // server: milliseconds a connection may wait for its client; 10,000

    explicit TArvoIPC(const char *name);
    virtual ~TArvoIPC();
    TArvoIPC(const TArvoIPC &) = delete;
    TArvoIPC &operator=(const TArvoIPC &) = delete;

    // Client: true when a new connection was made; false when already connected, while
    // serving, or when the pipe cannot be opened (no server: the system error is logged).
    // While every instance is busy it waits up to a second for one to come free.
    bool Connect();
    // Client: writes lenCommand bytes of command as one message and, when reply and lenReply
    // are given, zeroes *lenReply bytes of reply and reads one message into it, setting
    // *lenReply to the bytes read. True when the write and the asked read succeeded.
    // No command (null or length 0), or more than IPC_BUFFER_SIZE bytes, gives false and
    // neither writes nor reads. A reply longer than *lenReply fails and is discarded whole.
    // A server that takes more than ReplyTimeout to take the command and answer it fails the
    // call and loses the connection (a late reply must not pass for the next one's).
    bool ProcessMessage(const char *command, int lenCommand, char *reply, int *lenReply);
    // Client: closes the connection. On a server object it is StopServer. Always true.
    bool Disconnect();

    // Becomes the server of the name: true when the first pipe instance was created and the
    // server thread started; false when this object is connected or has a server that was not
    // stopped (also one whose thread ended on an error), or when another object or process
    // serves the name.
    bool CreateServer(TArvoIPCFunc handlerFunc, void *context);
    // Ends the server (see above). true when everything ended in time; false when there was
    // no server or a connection was left to end on its own.
    bool StopServer();

    // Whether the process at the server end of the connected client pipe runs as the user
    // whose SID text is userSid ("S-1-5-21-..."). false when it does not or when that cannot be
    // read (the process or its token cannot be opened).
    static bool ServerRunsAs(HANDLE pipe, const char *userSid);

private:
    char userSid[192];            // the user of the process token as SID text; "" when unknown
    TPlatMutex mutex;             // serialises Connect, Disconnect, CreateServer and StopServer;
                                  // the server and connection threads never take it
    PSECURITY_DESCRIPTOR securityDescriptor; // server: the pipe's descriptor (LocalAlloc'ed)
    HANDLE hStopServer;           // server: manual-reset event, set by StopServer
    HANDLE hServerEnded;          // server: manual-reset event, set when ServerProcess is done
    HANDLE hServerThread;         // server: the server thread, taken by the thread at its start

    static void ServerProcess(void *self, void *extra);
    void Serve();
    bool BuildSecurityDescriptor(bool withLabel);
    // Waits until fewer than MaxConnections connections are open; false when a stop came first.
    bool WaitForRoom();
    int OpenConnections();
    HANDLE CreateInstance(bool first, DWORD *error);
    int WaitClient(HANDLE instance, DWORD *error);
    int WaitClientIO(BOOL started, OVERLAPPED *ov, DWORD *transferred, DWORD *error, DWORD start);
    bool HandOver(HANDLE connected);
    void FreeEndedClients();
    void ReleaseResources();
};
