#pragma once
#include "TArvoMemory.h"
#include "TPlatStringJSON.h"

// The state shared by the two channels of the WebSocket shell.
class TWBInfoConex {
public:
    TArvoMemory bufferRecv;
    TArvoMemory bufferSend;
    TArvoMemory bufferFrame;
    TArvoMemory bufferAux;
    TPlatStringJSON dataJSON;
    char idConexao[30];
    char hostConexao[100];
    // Connection flags; ThreadPingRuning is 1 while the keep-alive thread runs.
    struct Flags {
        unsigned char IsConnected;
        unsigned char IsAuthenticated;
        unsigned char IsHandshake;
        unsigned char ThreadPingRuning;
        unsigned char reserved[25];
    } flags;

    TWBInfoConex();
    // Empties every buffer and zero-fills the rest.
    void Zero();
    // Zeroes the connection flags except ThreadPingRuning and empties the first buffer.
    void ResetConnection();
};
