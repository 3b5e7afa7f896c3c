/*
 * Zero empties all shared state, while ResetConnection clears only the connection flags and
 * received data, keeping ThreadPingRuning so a running keep-alive thread still reads as running.
 */
#include "TWBInfoConex.h"

#include <cstring>

TWBInfoConex::TWBInfoConex()
{
    Zero();
}

void TWBInfoConex::Zero()
{
    bufferRecv.Clear();
    bufferSend.Clear();
    bufferFrame.Clear();
    bufferAux.Clear();
    dataJSON.Clear();
    memset(idConexao, 0, sizeof idConexao);
    memset(hostConexao, 0, sizeof hostConexao);
    memset(&flags, 0, sizeof flags);
}

void TWBInfoConex::ResetConnection()
{
    unsigned char pingRunning = flags.ThreadPingRuning;
    memset(&flags, 0, sizeof flags);
    flags.ThreadPingRuning = pingRunning;
    bufferRecv.Clear();
}
