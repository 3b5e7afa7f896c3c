#pragma once

// The only lock type of the system: an unnamed Windows mutex, re-entrant for its owner.
// Lock and TryLock return 1 when acquired normally, 0 when there is no mutex, the wait
// failed or the previous owner died holding it (then it is owned all the same).
class TPlatMutex {
public:
    TPlatMutex();
    ~TPlatMutex();
    TPlatMutex(const TPlatMutex &) = delete;
    TPlatMutex &operator=(const TPlatMutex &) = delete;

    int Lock();
    int TryLock(unsigned int milliseconds);
    int Unlock();

private:
    void *hMutex;
};
