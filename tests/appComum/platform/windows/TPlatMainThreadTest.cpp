/*
 * Tests TPlatMainThread, which binds a "main" thread at Init and lets other threads hand it calls:
 * Synchronize waits for the call to run, while Post only queues it. The main thread runs queued
 * calls in order through ProcessMessages or while blocked in WaitHandle, and a thrown exception is
 * logged and caught. Close drains the queue and unbinds, after which Synchronize runs calls in its
 * caller and Post refuses. Each test is bracketed by Init in SetUp and Close in TearDown, and
 * Probe's shared turn counter records the run order.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PlatTimer.h"
#include "TPlatMainThread.h"
#include "TestSupport.h"

using testsupport::LogCapture;

namespace {

// One call: where it ran and in which turn.
struct Probe {
    // Volatile because a call writes these fields on one thread and the test reads them on
    // another.
    volatile DWORD threadId = 0;
    volatile LONG turn = 0;
    static LONG turns;
    static void Run(void *self)
    {
        Probe *p = static_cast<Probe *>(self);
        p->threadId = GetCurrentThreadId();
        // InterlockedIncrement returns the new count, so the first call to run gets turn 1 and
        // later ones 2, 3 and so on.
        p->turn = InterlockedIncrement(&turns);
    }
};
LONG Probe::turns = 0;

class TPlatMainThreadTest : public testsupport::OrbelTest {
protected:
    void SetUp() override
    {
        OrbelTest::SetUp();
        // The shared counter is reset so turns restart at 1 in each test.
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
    // A second Init from the bound thread still succeeds and leaves it bound.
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
    // The pause gives the caller time to run the call or to return, if it wrongly did either
    // without the main thread.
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
    // ProcessMessages returns how many calls it ran; here three, in the order they were posted.
    EXPECT_EQ(3, TPlatMainThread::ProcessMessages());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i + 1, probes[i].turn);
        EXPECT_EQ(GetCurrentThreadId(), probes[i].threadId);
    }
    EXPECT_EQ(0, TPlatMainThread::ProcessMessages()) << "nothing left";
    // A null function is refused with 0.
    EXPECT_EQ(0, TPlatMainThread::Post(nullptr, nullptr));
}

TEST_F(TPlatMainThreadTest, ProcessMessagesWaitsForACallToArrive)
{
    Probe probe;
    std::thread poster([&] {
        Sleep(100);
        TPlatMainThread::Post(&Probe::Run, &probe);
    });
    // The argument is a wait limit in milliseconds; the call arrives after about 100 ms, well
    // inside 5000.
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages(5000));
    poster.join();
    EXPECT_EQ(1, probe.turn);
}

TEST_F(TPlatMainThreadTest, ProcessMessagesLeavesTheQuitMessageForTheProgramsLoop)
{
    Probe probe;
    // The quit message, with exit code 7, is queued before the call is posted.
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
    // Close runs the call that was still queued, then clears the bound thread id to 0.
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

    // Init works again after Close, and on the new main thread Synchronize runs its call
    // immediately.
    ASSERT_EQ(1, TPlatMainThread::Init()) << "a program may set it up again";
    Probe onMain;
    EXPECT_EQ(1, TPlatMainThread::Synchronize(&Probe::Run, &onMain));
    EXPECT_EQ(GetCurrentThreadId(), onMain.threadId) << "on the main thread the call runs at once";
}

void ThrowStd(void *)
{
    throw std::runtime_error("falha de teste");
}

void ThrowOther(void *)
{
    throw 42;
}

// For each kind of throw, a call made through Synchronize and one made through Post are each
// expected to log one error line. Four lines result, and line i belongs to case i / 2.
TEST_F(TPlatMainThreadTest, CallsThatThrowEndOnTheMainThreadAndTheProgramGoesOn)
{
    LogCapture log(DEBUG_ERRO_0);
    struct Case {
        TPlatMainCall call;
        const char *record;
    } cases[] = {
        {&ThrowStd, "Message=[falha de teste]"},
        {&ThrowOther, "Exce\xE7\xE3o desconhecida"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        // Atomic, because the caller thread writes the result while this thread polls it.
        std::atomic<int> result(-1);
        std::thread caller([&] { result = TPlatMainThread::Synchronize(c.call, nullptr); });
        unsigned int mark;
        TimerStart(mark);
        // The main thread pumps in 10 ms slices until the caller has its result, for at most 5 s.
        while (result == -1 && !TimerCheck(mark, 5000))
            TPlatMainThread::ProcessMessages(10);
        caller.join();
        EXPECT_EQ(0, result) << "the caller learns that its call did not complete";

        std::thread poster([&] { EXPECT_EQ(1, TPlatMainThread::Post(c.call, nullptr)); });
        poster.join();
        // A posted call that throws still counts as one call run.
        EXPECT_EQ(1, TPlatMainThread::ProcessMessages());
    }
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(4u, lines.size()) << log.Text();
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_NE(std::string::npos, lines[i].find(cases[i / 2].record)) << lines[i];
}

// Synchronize blocks this thread until the main thread runs probes[0]; only then is probes[1]
// posted, just before the thread ends. CreateThread gives the raw HANDLE that WaitHandle needs.
DWORD WINAPI SynchronizeThenPost(void *param)
{
    Probe *probes = static_cast<Probe *>(param);
    TPlatMainThread::Synchronize(&Probe::Run, &probes[0]);
    TPlatMainThread::Post(&Probe::Run, &probes[1]);
    return 0;
}

ULONGLONG ThreadCpuMilliseconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds; 2,000,000 units is
    // 200 ms.
    return (k.QuadPart + u.QuadPart) / 10000;
}

TEST_F(TPlatMainThreadTest, WaitHandleRunsTheCallsHandedToTheMainThreadAndNothingElse)
{
    // A thread that needs the main thread before it can end, and posts on its way out.
    Probe probes[2];
    HANDLE thread = CreateThread(nullptr, 0, &SynchronizeThenPost, probes, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // WaitHandle returns 1 once the handle is signalled, here when the thread ends.
    EXPECT_EQ(1, TPlatMainThread::WaitHandle(thread, 5000));
    CloseHandle(thread);
    EXPECT_EQ(GetCurrentThreadId(), probes[0].threadId) << "the call it waited for ran during the wait";
    EXPECT_EQ(GetCurrentThreadId(), probes[1].threadId) << "what it posted before ending ran too";

    // A message of the program's own (here one for the thread) stays queued and does not keep
    // the wait busy; the wait ends at its limit.
    const UINT OTHER = WM_APP + 0x55;
    // A null window posts the message to this thread's own queue.
    ASSERT_TRUE(PostMessageA(nullptr, OTHER, 0, 0));
    // A manual-reset event created unsignalled and never set, so the wait can only end at its
    // limit, with 0.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONGLONG cpuBefore = ThreadCpuMilliseconds();
    DWORD start = GetTickCount();
    EXPECT_EQ(0, TPlatMainThread::WaitHandle(never, 400));
    DWORD took = GetTickCount() - start;
    ULONGLONG cpu = ThreadCpuMilliseconds() - cpuBefore;
    CloseHandle(never);
    // The 390 ms lower bound leaves room for GetTickCount's coarse resolution; little CPU used
    // shows the thread blocked instead of looping on the queued message.
    EXPECT_GE(took, 390u);
    EXPECT_LT(took, 3000u);
    EXPECT_LT(cpu, 200u) << "the wait spun instead of waiting";
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, OTHER, OTHER, PM_REMOVE)) << "the program's message is still there";

    // Off the main thread it is a plain wait.
    int offMain = -1;
    std::thread other([&] {
        // The event starts signalled, so the wait ends at once with 1.
        HANDLE done = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        offMain = TPlatMainThread::WaitHandle(done, 1000);
        CloseHandle(done);
    });
    other.join();
    EXPECT_EQ(1, offMain);
    // A null handle returns 0.
    EXPECT_EQ(0, TPlatMainThread::WaitHandle(nullptr, 10));
}

} // namespace
