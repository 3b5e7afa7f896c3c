#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "TPlatMainThread.h"
#include "TestSupport.h"

using testsupport::LogCapture;

namespace {

// One call: where it ran and in which turn.
struct Probe {
    volatile DWORD threadId = 0;
    volatile LONG turn = 0;
    static LONG turns;
    static void Run(void *self)
    {
        Probe *p = static_cast<Probe *>(self);
        p->threadId = GetCurrentThreadId();
        p->turn = InterlockedIncrement(&turns);
    }
};
LONG Probe::turns = 0;

class TPlatMainThreadTest : public testsupport::OrbelTest {
protected:
    void SetUp() override
    {
        OrbelTest::SetUp();
        Probe::turns = 0;
        ASSERT_EQ(1, TPlatMainThread::Init());
    }
    void TearDown() override
    {
        TPlatMainThread::Close();
        OrbelTest::TearDown();
    }
};

TEST_F(TPlatMainThreadTest, InitBelongsToTheFirstThread)
{
    LogCapture log(DEBUG_ERRO_0);
    EXPECT_EQ(1, TPlatMainThread::Init()) << "again on the same thread";
    EXPECT_EQ(GetCurrentThreadId(), TPlatMainThread::MainThreadId());
    EXPECT_EQ(1, TPlatMainThread::IsMainThread());

    int otherInit = -1, otherIsMain = -1, otherClose = -1;
    std::thread other([&] {
        otherInit = TPlatMainThread::Init();
        otherIsMain = TPlatMainThread::IsMainThread();
        otherClose = TPlatMainThread::Close();
    });
    other.join();
    EXPECT_EQ(0, otherInit);
    EXPECT_EQ(0, otherIsMain);
    EXPECT_EQ(0, otherClose);
    EXPECT_EQ(2u, log.Lines().size()) << log.Text();
    EXPECT_EQ(GetCurrentThreadId(), TPlatMainThread::MainThreadId()) << "unchanged";
}

TEST_F(TPlatMainThreadTest, SynchronizeWaitsUntilTheMainThreadTakesItsMessages)
{
    Probe probe;
    volatile LONG returned = 0;
    int result = -1;
    LONG turnSeenOnReturn = -1;
    std::thread caller([&] {
        result = TPlatMainThread::Synchronize(&Probe::Run, &probe);
        turnSeenOnReturn = probe.turn;
        InterlockedExchange(&returned, 1);
    });
    // Returns once the call is waiting in the queue, without taking it.
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_SENDMESSAGE));
    Sleep(50);
    EXPECT_EQ(0, probe.turn) << "not run before the main thread takes its messages";
    EXPECT_EQ(0, returned) << "the caller waits";

    EXPECT_EQ(1, TPlatMainThread::ProcessMessages());
    caller.join();
    EXPECT_EQ(GetCurrentThreadId(), probe.threadId);
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, turnSeenOnReturn) << "the call had run when Synchronize returned";
}

TEST_F(TPlatMainThreadTest, PostedCallsRunInOrderOnTheMainThread)
{
    Probe probes[3];
    std::thread poster([&] {
        for (Probe &p : probes)
            EXPECT_EQ(1, TPlatMainThread::Post(&Probe::Run, &p));
    });
    poster.join();
    EXPECT_EQ(0, Probe::turns) << "posting does not run anything";
    EXPECT_EQ(3, TPlatMainThread::ProcessMessages());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i + 1, probes[i].turn);
        EXPECT_EQ(GetCurrentThreadId(), probes[i].threadId);
    }
    EXPECT_EQ(0, TPlatMainThread::ProcessMessages()) << "nothing left";
    EXPECT_EQ(0, TPlatMainThread::Post(nullptr, nullptr));
}

TEST_F(TPlatMainThreadTest, ProcessMessagesWaitsForACallToArrive)
{
    Probe probe;
    std::thread poster([&] {
        Sleep(100);
        TPlatMainThread::Post(&Probe::Run, &probe);
    });
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages(5000));
    poster.join();
    EXPECT_EQ(1, probe.turn);
}

TEST_F(TPlatMainThreadTest, ProcessMessagesLeavesTheQuitMessageForTheProgramsLoop)
{
    Probe probe;
    PostQuitMessage(7);
    ASSERT_EQ(1, TPlatMainThread::Post(&Probe::Run, &probe));
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages());
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ((UINT)WM_QUIT, msg.message);
    EXPECT_EQ(7u, msg.wParam);
}

TEST_F(TPlatMainThreadTest, CloseRunsWhatIsQueuedAndThenCallsStayInTheirThreads)
{
    Probe queued;
    std::thread poster([&] { TPlatMainThread::Post(&Probe::Run, &queued); });
    poster.join();
    ASSERT_EQ(1, TPlatMainThread::Close());
    EXPECT_EQ(GetCurrentThreadId(), queued.threadId) << "a queued call is not lost";
    EXPECT_EQ(0u, TPlatMainThread::MainThreadId());
    EXPECT_EQ(1, TPlatMainThread::Close()) << "nothing left to close";

    // No main thread: Synchronize runs at once in its caller, Post refuses.
    Probe direct, posted;
    DWORD callerId = 0;
    int postResult = -1;
    std::thread caller([&] {
        callerId = GetCurrentThreadId();
        TPlatMainThread::Synchronize(&Probe::Run, &direct);
        postResult = TPlatMainThread::Post(&Probe::Run, &posted);
    });
    caller.join();
    EXPECT_EQ(callerId, direct.threadId);
    EXPECT_EQ(0, postResult);
    EXPECT_EQ(0, posted.turn);

    ASSERT_EQ(1, TPlatMainThread::Init()) << "a program may set it up again";
    Probe onMain;
    EXPECT_EQ(1, TPlatMainThread::Synchronize(&Probe::Run, &onMain));
    EXPECT_EQ(GetCurrentThreadId(), onMain.threadId) << "on the main thread the call runs at once";
}

} // namespace
