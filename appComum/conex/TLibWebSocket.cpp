#include "TLibWebSocket.h"

#include <windows.h>

#include "PlatTimer.h"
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
    LOG_ERRO("Antes: Waiting Done InfoConex.ThreadPingRuning=[%d]\n", InfoConex.flags.ThreadPingRuning);
    unsigned int mark;
    TimerStart(mark);
    while (InfoConex.flags.ThreadPingRuning && !TimerCheck(mark, 3000))
        Sleep(100);
    LOG_ERRO("Depois: Waiting Done InfoConex.ThreadPingRuning=[%d]\n", InfoConex.flags.ThreadPingRuning);
    threadPing.Stop();
    InfoConex.Zero();
    return TRACE_RET(0);
}
