#pragma once
#include "TPlatThread.h"
#include "TWBConex.h"
#include "TWBInfoConex.h"

// The WebSocket client shell held by the service client: built, disconnected and destroyed.
class TLibWebSocket {
public:
    TWBConex conexMain;
    TWBConex conexAux;
    TPlatThread threadPing;
    TWBInfoConex InfoConex;

    TLibWebSocket();
    ~TLibWebSocket();
    TLibWebSocket(const TLibWebSocket &) = delete;
    TLibWebSocket &operator=(const TLibWebSocket &) = delete;

    int Disconnect();
};
