#include "TArvoIPC.h"

#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlatRotinas.h"
#include "PlatTimer.h"
#include "TPlatLock.h"
#include "TPlatTrace.h"

namespace {

// How long Connect waits for a free instance while every instance is busy.
const unsigned int CONNECT_BUSY_WAIT = 1000;

// The pipe's access list: everything for the user of the process token, nothing for anyone
// else, no inherited entries; then, when asked, the low mandatory label that keeps the pipe
// reachable from the user's low-integrity processes.
const char SDDL_USER_ONLY[] = "D:P(A;;GA;;;%s)";
const char SDDL_LOW_LABEL[] = "S:(ML;;NW;;;LW)";

DWORD Remaining(DWORD start, DWORD limit)
{
    DWORD elapsed = GetTickCount() - start;
    return elapsed >= limit ? 0 : limit - elapsed;
}

// How often the server looks for a connection that ended while it has no room for another.
const DWORD ROOM_POLL_MS = 20;

// The user of the token as SID text; false when it cannot be read or does not fit.
bool TokenUserText(HANDLE token, char *text, size_t size)
{
    union {
        TOKEN_USER user;
        char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD length = 0;
    char *sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, &info, sizeof info, &length) ||
        !ConvertSidToStringSidA(info.user.User.Sid, &sid))
        return false;
    bool fits = strlen(sid) < size;
    if (fits)
        strcpy(text, sid);
    LocalFree(sid);
    return fits;
}

// The user the process runs as, as SID text; false when it cannot be read.
bool ProcessUserText(HANDLE process, char *text, size_t size)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    bool ok = TokenUserText(token, text, size);
    CloseHandle(token);
    return ok;
}

// Makes an OVERLAPPED ready for the next operation, keeping its event.
void NextOverlapped(OVERLAPPED *ov)
{
    HANDLE event = ov->hEvent;
    memset(ov, 0, sizeof *ov);
    ov->hEvent = event;
}

} // namespace

TArvoIPC::TArvoIPC(const char *name)
    : hPipe(INVALID_HANDLE_VALUE), active(0), handler(nullptr), handlerContext(nullptr),
      sizeBuffer(IPC_BUFFER_SIZE), StopTimeout(5000), ReplyTimeout(5000), MaxConnections(16), IdleTimeout(10000),
      securityDescriptor(nullptr), hStopServer(nullptr), hServerEnded(nullptr), hServerThread(nullptr)
{
    TRACE_L("name=[%s]", name ? name : "");
    pathPipe[0] = 0;
    DWORD session = 0;
    if (!ProcessUserText(GetCurrentProcess(), userSid, sizeof userSid)) {
        userSid[0] = 0;
        LOG_ERRO("Falha ao obter o usuario do processo, NameIPC=[%s], GetLastError=[%s]\n", name ? name : "",
                 rot_GetLastErrorText());
    } else if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        LOG_ERRO("Falha no ProcessIdToSessionId, NameIPC=[%s], GetLastError=[%s]\n", name ? name : "",
                 rot_GetLastErrorText());
    } else {
        snprintf(pathPipe, sizeof pathPipe, "\\\\.\\pipe\\%s.%s.%lu", name ? name : "", userSid,
                 (unsigned long)session);
    }
}

TArvoIPC::~TArvoIPC()
{
    TRACE_L();
    Disconnect();
}

// ---------------------------------------------------------------- client

bool TArvoIPC::Connect()
{
    TRACE_L();
    TPlatLock lock(mutex);
    if (active || hServerEnded || hPipe != INVALID_HANDLE_VALUE || !pathPipe[0])
        return TRACE_RET(false);
    unsigned int mark;
    TimerStart(mark);
    HANDLE h;
    for (;;) {
        // Identification only: whoever serves the name learns who we are, but cannot act as us.
        // Overlapped, so that ProcessMessage can give up on a server that does not answer.
        h = CreateFileA(pathPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            break;
        DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY && !TimerCheck(mark, CONNECT_BUSY_WAIT)) {
            WaitNamedPipeA(pathPipe, 100);
            continue;
        }
        SetLastError(error);
        LOG_ERRO("Falha no CreateFileA, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
        return TRACE_RET(false);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        LOG_ERRO("Falha no SetNamedPipeHandleState, NameIPC=[%s], GetLastError=[%d]\n", pathPipe,
                 (int)GetLastError());
        CloseHandle(h);
        return TRACE_RET(false);
    }
    // Whatever a server of another user answers is not ours to trust.
    if (!ServerRunsAs(h, userSid)) {
        LOG_ERRO("Servidor IPC nao pertence ao usuario do processo, NameIPC=[%s]\n", pathPipe);
        CloseHandle(h);
        return TRACE_RET(false);
    }
    hPipe = h;
    InterlockedExchange(&active, 1);
    return TRACE_RET(true);
}

bool TArvoIPC::ServerRunsAs(HANDLE pipe, const char *userSid)
{
    TRACE_L("userSid=[%s]", userSid ? userSid : "");
    ULONG serverId = 0;
    if (!userSid || !userSid[0])
        return TRACE_RET(false);
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) {
        LOG_ERRO("Falha no GetNamedPipeServerProcessId, GetLastError=[%s]\n", rot_GetLastErrorText());
        return TRACE_RET(false);
    }
    // The server's end stays open while ours is, so the process id still names the server.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    char serverUser[192];
    bool read = process && ProcessUserText(process, serverUser, sizeof serverUser);
    if (!read)
        LOG_ERRO("Falha ao obter o usuario do servidor IPC, ProcessId=[%lu], GetLastError=[%s]\n",
                 (unsigned long)serverId, rot_GetLastErrorText());
    if (process)
        CloseHandle(process);
    return TRACE_RET(read && strcmp(serverUser, userSid) == 0);
}

bool TArvoIPC::ProcessMessage(const char *command, int lenCommand, char *reply, int *lenReply)
{
    TRACE_L("lenCommand=[%d]", lenCommand);
    if (!command || lenCommand <= 0)
        return TRACE_RET(false);
    if (lenCommand > IPC_BUFFER_SIZE) {
        LOG_ERRO("Comando maior que o buffer do IPC, NameIPC=[%s], LenCommand=[%d]\n", pathPipe, lenCommand);
        return TRACE_RET(false);
    }
    DWORD start = GetTickCount();
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        LOG_ERRO("Falha no CreateEventA, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
        return TRACE_RET(false);
    }
    bool result = false;
    bool expired = false;
    DWORD error = ERROR_SUCCESS;
    LOG_INFO_L("Enviando '%d' bytes como comando\n", lenCommand);
    DWORD written = 0;
    int io = WaitClientIO(WriteFile(hPipe, command, (DWORD)lenCommand, nullptr, &ov), &ov, &written, &error, start);
    if (io < 0) {
        expired = true;
    } else if (io == 0) {
        SetLastError(error);
        LOG_ERRO("Erro no WriteFile, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
    } else if (!reply || !lenReply) {
        result = true;
    } else {
        DWORD room = *lenReply > 0 ? (DWORD)*lenReply : 0;
        memset(reply, 0, room);
        DWORD got = 0;
        NextOverlapped(&ov);
        io = WaitClientIO(ReadFile(hPipe, reply, room, nullptr, &ov), &ov, &got, &error, start);
        if (io > 0) {
            LOG_INFO_L("Recebido '%d' bytes como resposta\n", (int)got);
            *lenReply = (int)got;
            result = true;
        } else {
            if (io < 0) {
                expired = true;
            } else {
                SetLastError(error);
                LOG_ERRO("Erro no ReadFile, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
            }
            // Throw the rest of a longer message away, or it would pass for the next reply.
            while (io == 0 && error == ERROR_MORE_DATA) {
                char rest[256];
                NextOverlapped(&ov);
                io = WaitClientIO(ReadFile(hPipe, rest, sizeof rest, nullptr, &ov), &ov, &got, &error, start);
                expired = io < 0;
            }
            memset(reply, 0, room);
            *lenReply = 0;
        }
    }
    CloseHandle(ov.hEvent);
    if (expired) {
        LOG_ERRO("Tempo esgotado aguardando o servidor IPC, NameIPC=[%s], TimeOut=[%u]\n", pathPipe,
                 (unsigned int)ReplyTimeout);
        Disconnect();
    }
    return TRACE_RET(result);
}

// Waits for the overlapped read or write just issued on the client's pipe (started: what
// ReadFile or WriteFile returned; the thread's last error must still be the call's), until
// ReplyTimeout has passed since start. 1 when it completed, 0 when it failed (*error tells
// why), -1 when the time ran out: the operation is then cancelled and over before this
// returns, so its buffer and OVERLAPPED may go.
int TArvoIPC::WaitClientIO(BOOL started, OVERLAPPED *ov, DWORD *transferred, DWORD *error, DWORD start)
{
    *error = started ? ERROR_SUCCESS : GetLastError();
    TRACE_L("started=[%d]", (int)started);
    *transferred = 0;
    if (!started && *error != ERROR_IO_PENDING)
        return TRACE_RET(0);
    if (WaitForSingleObject(ov->hEvent, Remaining(start, ReplyTimeout)) != WAIT_OBJECT_0) {
        CancelIo(hPipe);
        // It may still have completed just before the cancel.
        if (GetOverlappedResult(hPipe, ov, transferred, TRUE)) {
            *error = ERROR_SUCCESS;
            return TRACE_RET(1);
        }
        *error = GetLastError();
        return TRACE_RET(-1);
    }
    if (!GetOverlappedResult(hPipe, ov, transferred, FALSE)) {
        *error = GetLastError();
        return TRACE_RET(0);
    }
    *error = ERROR_SUCCESS;
    return TRACE_RET(1);
}

bool TArvoIPC::Disconnect()
{
    TRACE_L();
    TPlatLock lock(mutex);
    if (hServerEnded) {
        StopServer();
        return TRACE_RET(true);
    }
    if (hPipe != INVALID_HANDLE_VALUE)
        CloseHandle(hPipe);
    hPipe = INVALID_HANDLE_VALUE;
    InterlockedExchange(&active, 0);
    return TRACE_RET(true);
}

// ---------------------------------------------------------------- server

bool TArvoIPC::CreateServer(TArvoIPCFunc handlerFunc, void *context)
{
    TRACE_L("handlerFunc=[%p] context=[%p]", reinterpret_cast<void *>(handlerFunc), context);
    TPlatLock lock(mutex);
    if (active || hServerEnded || hPipe != INVALID_HANDLE_VALUE || !pathPipe[0])
        return TRACE_RET(false);
    handler = handlerFunc;
    handlerContext = context;
    if (MaxConnections < 1)
        MaxConnections = 1;
    hStopServer = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    hServerEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hStopServer || !hServerEnded) {
        LOG_ERRO("Falha no CreateEventA, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
        ReleaseResources();
        return TRACE_RET(false);
    }
    DWORD error = ERROR_SUCCESS;
    HANDLE first = INVALID_HANDLE_VALUE;
    bool withLabel = true;
    if (!BuildSecurityDescriptor(true)) {
        withLabel = false;
        LOG_WARN("Pipe sera criado sem o rotulo de integridade baixa, NameIPC=[%s]\n", pathPipe);
        if (!BuildSecurityDescriptor(false)) {
            ReleaseResources();
            return TRACE_RET(false);
        }
    }
    first = CreateInstance(true, &error);
    // A name already in use is refused whatever the descriptor; any other refusal may be
    // the label's.
    if (first == INVALID_HANDLE_VALUE && withLabel && error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) {
        LOG_WARN("Pipe sera criado sem o rotulo de integridade baixa, NameIPC=[%s]\n", pathPipe);
        if (BuildSecurityDescriptor(false))
            first = CreateInstance(true, &error);
    }
    if (first == INVALID_HANDLE_VALUE) {
        ReleaseResources();
        return TRACE_RET(false);
    }
    // The first-instance flag is not honoured everywhere (Wine ignores it): an instance
    // besides ours means that someone else serves the name.
    DWORD instances = 0;
    if (GetNamedPipeHandleStateA(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances > 1) {
        LOG_ERRO("Pipe ja atendido por outro servidor, NameIPC=[%s], Instancias=[%u]\n", pathPipe,
                 (unsigned int)instances);
        CloseHandle(first);
        ReleaseResources();
        return TRACE_RET(false);
    }
    hPipe = first;
    InterlockedExchange(&active, 1);
    if (!threadServer.Start(&TArvoIPC::ServerProcess, this, nullptr)) {
        CloseHandle(first);
        hPipe = INVALID_HANDLE_VALUE;
        InterlockedExchange(&active, 0);
        ReleaseResources();
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

bool TArvoIPC::StopServer()
{
    TRACE_L();
    TPlatLock lock(mutex);
    if (!hServerEnded)
        return TRACE_RET(false);
    InterlockedExchange(&active, 0);
    SetEvent(hStopServer);
    threadServer.Stop();
    if (WaitForSingleObject(hServerEnded, StopTimeout) != WAIT_OBJECT_0) {
        // It only ever waits for things the stop event ends, so this is not expected; it
        // still uses this object, which therefore cannot go before it ends.
        LOG_ERRO("Thread do servidor IPC nao terminou no prazo, NameIPC=[%s]\n", pathPipe);
        WaitForSingleObject(hServerEnded, INFINITE);
    }
    // Past hServerEnded it no longer touches this object; let it finish its way out too.
    if (hServerThread && WaitForSingleObject(hServerThread, StopTimeout) != WAIT_OBJECT_0)
        LOG_ERRO("Thread do servidor IPC nao saiu no prazo, NameIPC=[%s]\n", pathPipe);

    // No connection is added any more.
    bool allEnded = true;
    TPlatLock listLock(clientes.mutex);
    for (int i = 0; i < clientes.Count; i++)
        static_cast<TArvoIPClient *>(clientes.Items[i])->RequestStop();
    DWORD self = GetCurrentThreadId();
    DWORD start = GetTickCount();
    for (int i = 0; i < clientes.Count; i++) {
        TArvoIPClient *client = static_cast<TArvoIPClient *>(clientes.Items[i]);
        // A handler stopping its own server cannot wait for its own connection to end.
        bool own = client->ThreadId() == self;
        if (!own)
            client->WaitEnded(Remaining(start, StopTimeout));
        if (client->Release()) {
            delete client;
            continue;
        }
        allEnded = false;
        if (own)
            LOG_INFO_L("Servidor IPC parado pelo handler, a conexao sera liberada ao terminar, NameIPC=[%s]\n",
                       pathPipe);
        else
            LOG_ERRO("Conexao IPC ainda ocupada, sera liberada ao terminar, NameIPC=[%s]\n", pathPipe);
    }
    clientes.Clear();
    ReleaseResources();
    return TRACE_RET(allEnded);
}

void TArvoIPC::ReleaseResources()
{
    TRACE_L();
    if (securityDescriptor)
        LocalFree(securityDescriptor);
    securityDescriptor = nullptr;
    if (hStopServer)
        CloseHandle(hStopServer);
    hStopServer = nullptr;
    if (hServerEnded)
        CloseHandle(hServerEnded);
    hServerEnded = nullptr;
    if (hServerThread)
        CloseHandle(hServerThread);
    hServerThread = nullptr;
    handler = nullptr;
    handlerContext = nullptr;
}

bool TArvoIPC::BuildSecurityDescriptor(bool withLabel)
{
    TRACE_L("withLabel=[%d]", (int)withLabel);
    if (securityDescriptor)
        LocalFree(securityDescriptor);
    securityDescriptor = nullptr;

    char sddl[512];
    snprintf(sddl, sizeof sddl, SDDL_USER_ONLY, userSid);
    if (withLabel)
        strncat(sddl, SDDL_LOW_LABEL, sizeof sddl - strlen(sddl) - 1);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &securityDescriptor,
                                                              nullptr)) {
        LOG_ERRO("Falha no ConvertStringSecurityDescriptorToSecurityDescriptorA, NameIPC=[%s], Descritor=[%s], "
                 "GetLastError=[%s]\n",
                 pathPipe, sddl, rot_GetLastErrorText());
        securityDescriptor = nullptr;
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

HANDLE TArvoIPC::CreateInstance(bool first, DWORD *error)
{
    TRACE_L("first=[%d]", (int)first);
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = securityDescriptor;
    sa.bInheritHandle = FALSE;
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    HANDLE h = CreateNamedPipeA(pathPipe, openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, (DWORD)sizeBuffer,
                                (DWORD)sizeBuffer, 0, &sa);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (h == INVALID_HANDLE_VALUE)
        LOG_ERRO("Falha no CreateNamedPipeA, NameIPC=[%s], GetLastError=[%s]\n", pathPipe, rot_GetLastErrorText());
    return TRACE_RET(h);
}

void TArvoIPC::ServerProcess(void *self, void *extra)
{
    TRACE_L("self=[%p]", self);
    TArvoIPC *server = static_cast<TArvoIPC *>(self);
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &server->hServerThread,
                         SYNCHRONIZE, FALSE, 0))
        server->hServerThread = nullptr;
    server->Serve();
    // StopServer may free the object as soon as this is set.
    SetEvent(server->hServerEnded);
}

void TArvoIPC::Serve()
{
    TRACE_L();
    while (active) {
        DWORD error = ERROR_SUCCESS;
        int result = WaitClient(hPipe, &error);
        if (result < 0)
            break;
        if (result == 0) {
            SetLastError(error);
            LOG_ERRO("Erro no ConnectNamedPipe, GetLastError=[%s]\n", rot_GetLastErrorText());
            break;
        }
        HANDLE connected = hPipe;
        if (WaitForSingleObject(hStopServer, 0) == WAIT_OBJECT_0) {
            hPipe = INVALID_HANDLE_VALUE;
            CloseHandle(connected);
            break;
        }
        // The next instance exists before this connection is served, so a client that comes
        // meanwhile always finds a free one; unless this connection is the last one there is
        // room for: the next instance then waits until another connection has ended.
        FreeEndedClients();
        bool room = OpenConnections() + 1 < MaxConnections;
        hPipe = room ? CreateInstance(false, &error) : INVALID_HANDLE_VALUE;
        HandOver(connected);
        if (!room) {
            LOG_WARN("Limite de conexoes IPC atingido, NameIPC=[%s], MaxConnections=[%d]\n", pathPipe, MaxConnections);
            if (!WaitForRoom())
                break;
            hPipe = CreateInstance(false, &error);
        }
        if (hPipe == INVALID_HANDLE_VALUE)
            break;
    }
    InterlockedExchange(&active, 0);
    if (hPipe != INVALID_HANDLE_VALUE)
        CloseHandle(hPipe);
    hPipe = INVALID_HANDLE_VALUE;
}

// Waits on the instance for a client: 1 connected, 0 failed (*error), -1 stop asked.
int TArvoIPC::WaitClient(HANDLE instance, DWORD *error)
{
    TRACE_L("instance=[%p]", instance);
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
        *error = GetLastError();
        return TRACE_RET(0);
    }
    int result = 0;
    for (;;) {
        BOOL connected = ConnectNamedPipe(instance, &ov);
        *error = connected ? ERROR_SUCCESS : GetLastError();
        if (connected || *error == ERROR_PIPE_CONNECTED) {
            // Came between the creation of the instance and this call.
            *error = ERROR_SUCCESS;
            result = 1;
            break;
        }
        if (*error == ERROR_NO_DATA) {
            // It came and already went: free the instance for the next one.
            LOG_INFO_L("Client desconectou antes de ser atendido\n");
            DisconnectNamedPipe(instance);
            if (WaitForSingleObject(hStopServer, 0) == WAIT_OBJECT_0) {
                result = -1;
                break;
            }
            continue;
        }
        if (*error != ERROR_IO_PENDING)
            break;
        // The stop comes first: it wins over a client that arrives at the same time.
        HANDLE events[2] = {hStopServer, ov.hEvent};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            CancelIo(instance);
            DWORD ignored;
            GetOverlappedResult(instance, &ov, &ignored, TRUE);
            result = -1;
            break;
        }
        DWORD ignored;
        if (GetOverlappedResult(instance, &ov, &ignored, FALSE)) {
            *error = ERROR_SUCCESS;
            result = 1;
        } else {
            *error = GetLastError();
        }
        break;
    }
    CloseHandle(ov.hEvent);
    return TRACE_RET(result);
}

// Serves the connected instance on a thread of its own and waits until that thread runs.
bool TArvoIPC::HandOver(HANDLE connected)
{
    TRACE_L("connected=[%p]", connected);
    TArvoIPClient *client = new TArvoIPClient(connected, handler, handlerContext);
    client->IdleTimeout = IdleTimeout;
    if (!client->Start()) {
        LOG_ERRO("Falha ao iniciar a thread da conexao IPC, NameIPC=[%s]\n", pathPipe);
        delete client;
        return TRACE_RET(false);
    }
    if (!clientes.Add(client)) {
        // Nobody could free it later: let it serve and free itself.
        LOG_ERRO("Falha ao guardar a conexao IPC, NameIPC=[%s]\n", pathPipe);
        if (client->Release())
            delete client;
        return TRACE_RET(true);
    }
    while (!InterlockedCompareExchange(&client->running, 0, 0))
        if (WaitForSingleObject(hStopServer, 10) == WAIT_OBJECT_0)
            break;
    return TRACE_RET(true);
}

// Frees the connections whose thread has ended.
void TArvoIPC::FreeEndedClients()
{
    TRACE_L();
    TPlatLock lock(clientes.mutex);
    for (int i = clientes.Count - 1; i >= 0; i--) {
        TArvoIPClient *client = static_cast<TArvoIPClient *>(clientes.Items[i]);
        if (!client->WaitEnded(0))
            continue;
        clientes.Delete((unsigned int)i);
        if (client->Release())
            delete client;
    }
}

int TArvoIPC::OpenConnections()
{
    TPlatLock lock(clientes.mutex);
    return clientes.Count;
}

bool TArvoIPC::WaitForRoom()
{
    TRACE_L();
    for (;;) {
        FreeEndedClients();
        if (OpenConnections() < MaxConnections)
            return TRACE_RET(true);
        if (WaitForSingleObject(hStopServer, ROOM_POLL_MS) == WAIT_OBJECT_0)
            return TRACE_RET(false);
    }
}
