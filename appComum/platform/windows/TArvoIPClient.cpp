#include "TArvoIPClient.h"

#include <cstring>

#include "PlatRotinas.h"
#include "TPlatTrace.h"

namespace {

// The integrity level of the client whose connection the thread serves.
thread_local DWORD callerIntegrity = SECURITY_MANDATORY_UNTRUSTED_RID;

} // namespace

TArvoIPClient::TArvoIPClient(HANDLE connectedPipe, TArvoIPCFunc handlerFunc, void *context)
    : running(0), hPipe(connectedPipe), handler(handlerFunc), handlerContext(context), IdleTimeout(10000),
      hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)), hEnded(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      hThread(nullptr), state(STATE_SERVING), threadId(0)
{
    TRACE_L("connectedPipe=[%p]", connectedPipe);
    memset(buff, 0, sizeof buff);
}

TArvoIPClient::~TArvoIPClient()
{
    TRACE_L();
    if (hPipe != INVALID_HANDLE_VALUE)
        CloseHandle(hPipe);
    hPipe = INVALID_HANDLE_VALUE;
    if (hStop)
        CloseHandle(hStop);
    if (hEnded)
        CloseHandle(hEnded);
    if (hThread)
        CloseHandle(hThread);
}

bool TArvoIPClient::Start()
{
    TRACE_L();
    if (!hStop || !hEnded) {
        LOG_ERRO("Falha no CreateEventA da conexao IPC\n");
        return TRACE_RET(false);
    }
    return TRACE_RET(thread.Start(&TArvoIPClient::ClientProcess, this, nullptr) != 0);
}

void TArvoIPClient::RequestStop()
{
    TRACE_L();
    if (hStop)
        SetEvent(hStop);
}

bool TArvoIPClient::WaitEnded(DWORD milliseconds)
{
    TRACE_L("milliseconds=[%u]", (unsigned int)milliseconds);
    DWORD start = GetTickCount();
    if (!hEnded || WaitForSingleObject(hEnded, milliseconds) != WAIT_OBJECT_0)
        return TRACE_RET(false);
    // Set before hEnded by the thread itself; null only when it could not be taken.
    if (hThread) {
        DWORD elapsed = GetTickCount() - start;
        DWORD rest = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
        if (WaitForSingleObject(hThread, rest) != WAIT_OBJECT_0)
            return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

DWORD TArvoIPClient::ThreadId()
{
    TRACE_L();
    return TRACE_RET(threadId);
}

bool TArvoIPClient::Release()
{
    TRACE_L();
    // Whoever moves the state away from SERVING first decides: the thread (to ENDED) leaves
    // the object to the owner; the owner (to RELEASED) leaves it to the thread.
    LONG before = InterlockedCompareExchange(&state, STATE_RELEASED, STATE_SERVING);
    return TRACE_RET(before == STATE_ENDED);
}

void TArvoIPClient::ClientProcess(void *self, void *extra)
{
    TRACE_L("self=[%p]", self);
    TArvoIPClient *client = static_cast<TArvoIPClient *>(self);
    client->threadId = GetCurrentThreadId();
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &client->hThread, SYNCHRONIZE,
                         FALSE, 0))
        client->hThread = nullptr;
    InterlockedExchange(&client->running, 1);
    client->Serve();
    SetEvent(client->hEnded);
    // Past this exchange the object may already be gone, unless the owner let go of it.
    if (InterlockedCompareExchange(&client->state, STATE_ENDED, STATE_SERVING) == STATE_RELEASED)
        delete client;
}

DWORD TArvoIPClient::CallerIntegrity()
{
    return callerIntegrity;
}

bool TArvoIPClient::ReadCallerIntegrity(DWORD *integrity)
{
    TRACE_L();
    *integrity = SECURITY_MANDATORY_UNTRUSTED_RID;
    if (!ImpersonateNamedPipeClient(hPipe)) {
        LOG_ERRO("Falha no ImpersonateNamedPipeClient, GetLastError=[%s]\n", rot_GetLastErrorText());
        return TRACE_RET(true);
    }
    HANDLE token = nullptr;
    BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    DWORD openError = GetLastError();
    if (!RevertToSelf()) {
        LOG_ERRO("Falha no RevertToSelf, GetLastError=[%s]\n", rot_GetLastErrorText());
        if (opened)
            CloseHandle(token);
        return TRACE_RET(false);
    }
    if (!opened) {
        SetLastError(openError);
        LOG_ERRO("Falha no OpenThreadToken, GetLastError=[%s]\n", rot_GetLastErrorText());
        return TRACE_RET(true);
    }
    union {
        TOKEN_MANDATORY_LABEL label;
        char room[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD length = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, &info, sizeof info, &length) &&
        IsValidSid(info.label.Label.Sid) && *GetSidSubAuthorityCount(info.label.Label.Sid) > 0) {
        PSID label = info.label.Label.Sid;
        *integrity = *GetSidSubAuthority(label, (DWORD)*GetSidSubAuthorityCount(label) - 1);
    } else {
        LOG_ERRO("Falha ao obter a integridade do cliente IPC, GetLastError=[%s]\n", rot_GetLastErrorText());
    }
    CloseHandle(token);
    LOG_INFO_L("Integridade do cliente IPC=[0x%lX]\n", (unsigned long)*integrity);
    return TRACE_RET(true);
}

void TArvoIPClient::Serve()
{
    TRACE_L();
    callerIntegrity = SECURITY_MANDATORY_UNTRUSTED_RID;
    bool integrityRead = false;
    OVERLAPPED ov;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        LOG_ERRO("Falha no CreateEventA, GetLastError=[%s]\n", rot_GetLastErrorText());
    while (done) {
        memset(buff, 0, sizeof buff);
        memset(&ov, 0, sizeof ov);
        ov.hEvent = done;
        DWORD lenRead = 0, error = ERROR_SUCCESS;
        int result = WaitIO(ReadFile(hPipe, buff, IPC_BUFFER_SIZE, nullptr, &ov), &ov, &lenRead, &error);
        if (result < 0)
            break;
        if (result == 0 || lenRead == 0) {
            if (error == ERROR_BROKEN_PIPE) {
                LOG_INFO_L("Client Has Disconnected, ERROR_BROKEN_PIPE\n");
            } else {
                SetLastError(error);
                LOG_ERRO("Erro no ReadFile, GetLastError=[%s]\n", rot_GetLastErrorText());
            }
            break;
        }
        buff[lenRead] = 0;
        LOG_INFO_L("Recebeu Buffer LenBuffRead=[%d]\n", (int)lenRead);
        // A request that came with the stop is not handled any more.
        if (WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0) {
            LOG_INFO_L("Conexao IPC encerrada pelo Server\n");
            break;
        }
        if (!integrityRead) {
            DWORD integrity;
            if (!ReadCallerIntegrity(&integrity))
                break;
            callerIntegrity = integrity;
            integrityRead = true;
        }
        if (!handler)
            continue;
        int lenReply = IPC_BUFFER_SIZE;
        if (!handler(handlerContext, buff, (int)lenRead, buff, &lenReply)) {
            LOG_INFO_L("Encerrando conexao do client pelo Server\n");
            break;
        }
        if (lenReply <= 0)
            continue;
        if (lenReply > IPC_BUFFER_SIZE) {
            LOG_WARN("Resposta do handler maior que o buffer, LenReply=[%d] enviando [%d]\n", lenReply,
                     (int)IPC_BUFFER_SIZE);
            lenReply = IPC_BUFFER_SIZE;
        }
        memset(&ov, 0, sizeof ov);
        ov.hEvent = done;
        DWORD written = 0;
        result = WaitIO(WriteFile(hPipe, buff, (DWORD)lenReply, nullptr, &ov), &ov, &written, &error);
        if (result < 0)
            break;
        if (result == 0) {
            SetLastError(error);
            LOG_ERRO("Erro no WriteFile, GetLastError=[%s]\n", rot_GetLastErrorText());
            break;
        }
    }
    if (done)
        CloseHandle(done);
    CloseHandle(hPipe);
    hPipe = INVALID_HANDLE_VALUE;
}

// Waits for the overlapped read or write just issued (started: what ReadFile or WriteFile
// returned; the thread's last error must still be the call's). 1 when it completed, 0 when it
// failed (*error tells why), -1 when a stop was asked first or IdleTimeout ran out: the
// operation is then cancelled and over before this returns, so its buffer and OVERLAPPED may go.
int TArvoIPClient::WaitIO(BOOL started, OVERLAPPED *ov, DWORD *transferred, DWORD *error)
{
    *error = started ? ERROR_SUCCESS : GetLastError();
    TRACE_L("started=[%d]", (int)started);
    *transferred = 0;
    if (!started && *error != ERROR_IO_PENDING)
        return TRACE_RET(0);
    // The stop comes first: it wins over data that arrived at the same time.
    HANDLE events[2] = {hStop, ov->hEvent};
    DWORD waited = WaitForMultipleObjects(2, events, FALSE, IdleTimeout);
    if (waited != WAIT_OBJECT_0 + 1) {
        if (waited == WAIT_TIMEOUT)
            LOG_WARN("Conexao IPC ociosa encerrada pelo Server, IdleTimeout=[%lu]\n", (unsigned long)IdleTimeout);
        else
            LOG_INFO_L("Conexao IPC encerrada pelo Server\n");
        CancelIo(hPipe);
        GetOverlappedResult(hPipe, ov, transferred, TRUE);
        return TRACE_RET(-1);
    }
    if (!GetOverlappedResult(hPipe, ov, transferred, FALSE)) {
        *error = GetLastError();
        return TRACE_RET(0);
    }
    *error = ERROR_SUCCESS;
    return TRACE_RET(1);
}
