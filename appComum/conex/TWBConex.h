/*
 * State of one channel: its TCP connection, send and receive buffers, frame list and mutexes, plus
 * infoConex, null until the owner points it at shared state.
 */
#pragma once
#include "TArvoList.h"
#include "TArvoMemory.h"
#include "TPlatConexTCP.h"
#include "TPlatMutex.h"

class TWBInfoConex;

// One channel of the WebSocket shell.
class TWBConex {
public:
    TPlatMutex mutexSend;
    TArvoList listFrames;
    TPlatMutex mutexRecv;
    TPlatConexTCP conexTCP;
    TArvoMemory bufferRecv;
    TArvoMemory bufferSend;
    TWBInfoConex *infoConex;

    TWBConex() : infoConex(nullptr) {}
};
