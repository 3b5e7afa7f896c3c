#include <winsock2.h>

#include "TPlatConexTCP.h"

#include "TPlatLock.h"
#include "TPlatTrace.h"

TPlatConexTCP::TPlatConexTCP() : Connected(0), socketConex(INVALID_SOCKET)
{
    TRACE_L();
    WSADATA wsaData;
    int error = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (error != 0)
        LOG_ERRO("WSAStartup function failed with error: %d\n", error);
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
