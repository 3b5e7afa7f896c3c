#pragma once
#include "TPlatMutex.h"

// Holds a TPlatMutex for the lifetime of a scope.
class TPlatLock {
public:
    explicit TPlatLock(TPlatMutex &m) : mutex(m) { mutex.Lock(); }
    ~TPlatLock() { mutex.Unlock(); }
    TPlatLock(const TPlatLock &) = delete;
    TPlatLock &operator=(const TPlatLock &) = delete;

private:
    TPlatMutex &mutex;
};
