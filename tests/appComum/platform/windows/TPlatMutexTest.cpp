/*
 * Checks TPlatMutex through its return values. Lock and TryLock give 1 on a normal acquisition.
 * They give 0 on a timeout or when another thread owns the mutex, and 0 for an abandoned wait that
 * still leaves the caller owning it. Ownership is probed from a fresh thread, because the owning
 * thread itself would simply re-enter.
 */
#include <windows.h>

#include <thread>

#include "TPlatMutex.h"
#include "TestSupport.h"

namespace {

// Returns TryLock's result from a new thread. A success is undone on that same thread, so the
// probe leaves the owner's lock count as it was.
int TryFromOtherThread(TPlatMutex &m)
{
    int got = -1;
    std::thread t([&] {
        got = m.TryLock(0);
        if (got)
            m.Unlock();
    });
    t.join();
    return got;
}

TEST(TPlatMutex, IsReentrantAndNeedsOneUnlockPerLock)
{
    TPlatMutex m;
    EXPECT_EQ(1, m.Lock());
    EXPECT_EQ(1, m.Lock());
    EXPECT_EQ(1, m.TryLock(0));
    EXPECT_EQ(0, TryFromOtherThread(m));
    EXPECT_EQ(1, m.Unlock());
    EXPECT_EQ(1, m.Unlock());
    EXPECT_EQ(0, TryFromOtherThread(m)) << "still held once";
    EXPECT_EQ(1, m.Unlock());
    EXPECT_EQ(1, TryFromOtherThread(m));
}

TEST(TPlatMutex, TryLockTimesOutWhileAnotherThreadOwnsIt)
{
    TPlatMutex m;
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        m.Lock();
        SetEvent(locked);
        WaitForSingleObject(release, INFINITE);
        m.Unlock();
    });
    WaitForSingleObject(locked, INFINITE);
    DWORD start = GetTickCount();
    EXPECT_EQ(0, m.TryLock(100));
    // Allows 10 ms below the requested 100 ms because GetTickCount is coarse.
    EXPECT_GE(GetTickCount() - start, 90u);
    SetEvent(release);
    owner.join();
    EXPECT_EQ(1, m.TryLock(1000));
    m.Unlock();
    CloseHandle(locked);
    CloseHandle(release);
}

TEST(TPlatMutex, AbandonedMutexIsOwnedAndReportedAsZero)
{
    TPlatMutex m;
    std::thread dies([&] { m.Lock(); }); // ends without unlocking
    dies.join();
    EXPECT_EQ(0, m.Lock());
    EXPECT_EQ(0, TryFromOtherThread(m)) << "the caller owns it after the abandoned wait";
    m.Unlock();
    EXPECT_EQ(1, m.Lock()) << "a normal acquisition afterwards";
    m.Unlock();
}

} // namespace
