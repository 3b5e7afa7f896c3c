#pragma once
#include <cstdint>

#include "TPlatMutex.h"

// A plain TCP connection; the service client only builds and closes it.
class TPlatConexTCP {
public:
    int Connected;
    uintptr_t socketConex; // a SOCKET; INVALID_SOCKET when there is none
    TPlatMutex mutex;

    TPlatConexTCP();
    ~TPlatConexTCP();
    TPlatConexTCP(const TPlatConexTCP &) = delete;
    TPlatConexTCP &operator=(const TPlatConexTCP &) = delete;

    int Disconnect();
};
