#include <winsock2.h>

#include "TPlatConexTCP.h"

#include "TPlatLock.h"
#include "TPlatTrace.h"

// Construction starts nothing: Windows Sockets is started by the first transfer of the
// process (conex_InitTransfer), and a socket exists only after that.
TPlatConexTCP::TPlatConexTCP() : Connected(0), socketConex(INVALID_SOCKET)
{
    TRACE_L();
}

TPlatConexTCP::~TPlatConexTCP()
{
    TRACE_L();
    Disconnect();
}

int TPlatConexTCP::Disconnect()
{
    TRACE_L("Connected=[%d]", Connected);
    TPlatLock lock(mutex);
    int result = 1;
    if (socketConex != INVALID_SOCKET && closesocket((SOCKET)socketConex) != 0) {
        long error = WSAGetLastError();
        if (error != WSAENOTSOCK) {
            LOG_ERRO("Falha no CLOSESOCKET, WSAGetLastError=[%ld]\n", error);
            result = 0;
        }
    }
    Connected = 0;
    socketConex = INVALID_SOCKET;
    return TRACE_RET(result);
}
