/*
 * Wraps an unnamed Windows mutex that starts unowned. Lock is TryLock with no time limit, and when
 * creation failed both return 0 while Unlock does nothing.
 */
#include "TPlatMutex.h"

#include <windows.h>

TPlatMutex::TPlatMutex() : hMutex(CreateMutexA(nullptr, FALSE, nullptr)) {}

TPlatMutex::~TPlatMutex()
{
    if (hMutex)
        CloseHandle(hMutex);
}

int TPlatMutex::Lock()
{
    return TryLock(INFINITE);
}

int TPlatMutex::TryLock(unsigned int milliseconds)
{
    if (!hMutex)
        return 0;
    // WAIT_ABANDONED also hands ownership over; it is reported as 0.
    return WaitForSingleObject(hMutex, milliseconds) == WAIT_OBJECT_0 ? 1 : 0;
}

int TPlatMutex::Unlock()
{
    if (hMutex)
        ReleaseMutex(hMutex);
    // Returns 1 whatever ReleaseMutex reports, and also when there is no handle.
    return 1;
}
