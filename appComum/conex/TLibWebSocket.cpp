#include "TLibWebSocket.h"

#include "TPlatTrace.h"

TLibWebSocket::TLibWebSocket()
{
    TRACE_C();
    InfoConex.Zero();
    conexMain.infoConex = &InfoConex;
    conexAux.infoConex = &InfoConex;
}

TLibWebSocket::~TLibWebSocket()
{
    TRACE_C();
    Disconnect();
}

int TLibWebSocket::Disconnect()
{
    TRACE_C();
    InfoConex.ResetConnection();
    conexMain.conexTCP.Disconnect();
    conexAux.conexTCP.Disconnect();
    // No waiting here: this runs at library detach too, where sleeping holds up the host.
    // The keep-alive thread, were one running, checks its stop request and ends on its own.
    LOG_ERRO("Antes: Waiting Done InfoConex.ThreadPingRuning=[%d]\n", InfoConex.flags.ThreadPingRuning);
    LOG_ERRO("Depois: Waiting Done InfoConex.ThreadPingRuning=[%d]\n", InfoConex.flags.ThreadPingRuning);
    threadPing.Stop();
    InfoConex.Zero();
    return TRACE_RET(0);
}
