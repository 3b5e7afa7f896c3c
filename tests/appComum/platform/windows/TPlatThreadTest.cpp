/*
 * Exercises TPlatThread together with TPlatMainThread. Start runs a worker function on a new
 * thread, and Stop asks it to end without waiting for it. The worker's end handler and its
 * CallSynchronized calls are delivered to the main thread, which runs them only while it takes
 * messages (ProcessMessages, PumpUntil or Join). Gate and the other worker structs let the tests
 * observe progress through events, flags and thread ids. Some cases close the main thread to check
 * that everything then stays on the worker thread.
 */
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PlatTimer.h"
#include "TPlatMainThread.h"
#include "TPlatThread.h"
#include "TestSupport.h"

using testsupport::LogCapture;

namespace {

// Upper bound in milliseconds for every wait on a worker or a pumping loop, so a hung case fails
// instead of blocking the run.
const DWORD WAIT_LIMIT = 5000;

// The test's side of one worker function: the worker tells which thread it is and that it
// has started, then holds until released, or until asked to stop when it is cooperative.
// With syncOwner set it first hands a call to the main thread through that object.
struct Gate {
    bool cooperative = false;
    TPlatThread *syncOwner = nullptr;

    // Manual-reset events: once set they stay set, so WaitStarted, Finish and the destructor all
    // see them however often they wait.
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr; // the worker's thread, to wait for its very end
    DWORD threadId = 0;
    // Terminated() as the worker saw it before doing anything else; -1 until the worker has run.
    int stopAtStart = -1;
    // Written with InterlockedExchange by a cooperative worker that noticed the stop request, and
    // read by the test only after the thread has ended.
    volatile LONG sawStop = 0;
    volatile DWORD callbackThreadId = 0;
    // 1 when the synchronised callback had already run by the time CallSynchronized returned,
    // which shows the call blocked the worker.
    int callbackRanBeforeReturn = 0;

    explicit Gate(bool cooperativeWorker = false, TPlatThread *owner = nullptr)
        : cooperative(cooperativeWorker), syncOwner(owner)
    {
    }
    // Releases a worker that may still be waiting and gives it up to WAIT_LIMIT to end before the
    // handles close. Without this, a failed assertion could leave a worker using a destroyed Gate.
    ~Gate()
    {
        SetEvent(release);
        if (thread) {
            WaitForSingleObject(thread, WAIT_LIMIT);
            CloseHandle(thread);
        }
        CloseHandle(started);
        CloseHandle(release);
    }

    static void Callback(void *self)
    {
        Gate *g = static_cast<Gate *>(self);
        Sleep(20); // the caller must really be waiting for this
        g->callbackThreadId = GetCurrentThreadId();
    }

    static void Run(void *self, void *extra)
    {
        Gate *g = static_cast<Gate *>(self);
        g->threadId = GetCurrentThreadId();
        // The worker opens its own thread handle so the test can wait for the thread's real end,
        // whatever TPlatThread's running flag says.
        g->thread = OpenThread(SYNCHRONIZE, FALSE, g->threadId);
        g->stopAtStart = TPlatThread::Terminated();
        if (g->syncOwner) {
            g->syncOwner->CallSynchronized(&Gate::Callback, g);
            g->callbackRanBeforeReturn = g->callbackThreadId != 0;
        }
        SetEvent(g->started);
        // Polls every millisecond so a cooperative worker notices Terminated() promptly; a
        // non-cooperative one leaves only when release is set.
        while (WaitForSingleObject(g->release, 1) == WAIT_TIMEOUT) {
            if (g->cooperative && TPlatThread::Terminated()) {
                InterlockedExchange(&g->sawStop, 1);
                break;
            }
        }
    }

    bool WaitStarted() { return WaitForSingleObject(started, WAIT_LIMIT) == WAIT_OBJECT_0; }
    // Waits until the worker's thread is gone: its end has been handed over by then.
    bool WaitEnded() { return thread && WaitForSingleObject(thread, WAIT_LIMIT) == WAIT_OBJECT_0; }
    bool Finish()
    {
        SetEvent(release);
        return WaitEnded();
    }
};

// Takes the main thread's messages until cond holds; false when it never does.
template <class Cond> bool PumpUntil(Cond cond)
{
    unsigned int mark;
    // TimerStart and TimerCheck track the WAIT_LIMIT budget, and each round takes messages for up
    // to 10 ms.
    TimerStart(mark);
    while (!cond()) {
        if (TimerCheck(mark, WAIT_LIMIT))
            return false;
        TPlatMainThread::ProcessMessages(10);
    }
    return true;
}

// The test program's main thread is the main thread; Close hands over what is still queued.
class TPlatThreadTest : public testsupport::OrbelTest {
protected:
    void SetUp() override
    {
        OrbelTest::SetUp();
        ASSERT_EQ(1, TPlatMainThread::Init());
    }
    void TearDown() override
    {
        TPlatMainThread::Close();
        OrbelTest::TearDown();
    }
};

// A Start while a run is marked as running is refused and logged once. The flag only drops when
// the end handler runs on the main thread, so Start stays refused between the worker's exit and
// the next ProcessMessages.
TEST_F(TPlatThreadTest, StartIsRefusedUntilTheEndOfTheWorkerReachesTheMainThread)
{
    LogCapture log(DEBUG_ERRO_0);
    TPlatThread t;
    Gate first;
    ASSERT_EQ(1, t.Start(&Gate::Run, &first, nullptr));
    ASSERT_TRUE(first.WaitStarted());
    EXPECT_EQ(1, t.IsRunning());
    EXPECT_EQ(0, t.Start(nullptr, nullptr, nullptr));
    // The log is Windows-1252 text.
    EXPECT_EQ(std::vector<std::string>{"Thread ja esta em execu\xE7\xE3o"}, log.Lines());

    ASSERT_TRUE(first.Finish());
    EXPECT_EQ(1, t.IsRunning()) << "the worker has ended, but the main thread took no messages yet";
    EXPECT_EQ(0, t.Start(nullptr, nullptr, nullptr));
    // ProcessMessages returns how many queued items it handled; here exactly one, the end handler.
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages()) << "the end handler";
    EXPECT_EQ(0, t.IsRunning());

    Gate second;
    ASSERT_EQ(1, t.Start(&Gate::Run, &second, nullptr));
    ASSERT_TRUE(second.WaitStarted());
    EXPECT_NE(first.threadId, second.threadId) << "a new thread for every Start";
    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));

    EXPECT_EQ(1, t.Start(nullptr, nullptr, nullptr)) << "without a function the worker just ends";
    EXPECT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));
    // Both refusals were logged, and the accepted Starts added no record.
    EXPECT_EQ(2u, log.Lines().size()) << "one record per refused Start";
}

// Stop returns 1 only when a run was marked as running. It clears the flag at once and returns
// without waiting for the worker.
TEST_F(TPlatThreadTest, StopReportsWhetherItWasRunningAndDoesNotWait)
{
    TPlatThread t;
    EXPECT_EQ(0, t.Stop()) << "never started";
    EXPECT_EQ(0, t.IsRunning());

    Gate g; // ignores the stop request
    ASSERT_EQ(1, t.Start(&Gate::Run, &g, nullptr));
    ASSERT_TRUE(g.WaitStarted());
    EXPECT_EQ(1, t.Stop());
    EXPECT_EQ(0, t.IsRunning());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g.thread, 0)) << "the worker is still busy";
    EXPECT_EQ(0, t.Stop()) << "already stopped";
}

// Stop drops the running flag and leaves the stop request with the old worker. A new Start
// therefore succeeds while the old thread still runs, and only the old worker sees Terminated().
TEST_F(TPlatThreadTest, StopIsSeenByTheWorkerAndANewRunCanStartBeforeItEnds)
{
    TPlatThread t;
    Gate old(true);
    ASSERT_EQ(1, t.Start(&Gate::Run, &old, nullptr));
    ASSERT_TRUE(old.WaitStarted());
    EXPECT_EQ(0, old.stopAtStart);
    EXPECT_EQ(0, TPlatThread::Terminated()) << "no worker runs on the main thread";

    EXPECT_EQ(1, t.Stop());
    Gate next;
    ASSERT_EQ(1, t.Start(&Gate::Run, &next, nullptr)) << "the flag dropped with Stop";
    ASSERT_TRUE(next.WaitStarted());
    EXPECT_EQ(0, next.stopAtStart) << "the stop request belongs to the old worker only";

    ASSERT_TRUE(old.WaitEnded());
    EXPECT_EQ(1, old.sawStop);
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages()) << "the old worker's end handler";
    EXPECT_EQ(1, t.IsRunning()) << "the old worker's end does not end the new run";

    ASSERT_TRUE(next.Finish());
    EXPECT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));
}

// The callback sleeps 20 ms and records its thread id, so both checks show that the worker stayed
// blocked until the main thread ran the call.
TEST_F(TPlatThreadTest, CallSynchronizedFromTheWorkerRunsOnTheMainThread)
{
    TPlatThread t;
    Gate g(false, &t);
    ASSERT_EQ(1, t.Start(&Gate::Run, &g, nullptr));
    // The worker waits in CallSynchronized until the main thread takes its messages.
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(g.started, 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(GetCurrentThreadId(), g.callbackThreadId);
    EXPECT_EQ(1, g.callbackRanBeforeReturn);
    ASSERT_TRUE(g.Finish());
    EXPECT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));
}

// Records which thread made a CallSynchronized call and which thread ran its callback. Equal ids
// mean the call ran at once in the caller.
struct DirectCall {
    TPlatThread *owner;
    DWORD callerThreadId;
    DWORD callbackThreadId;
    static void Callback(void *self) { static_cast<DirectCall *>(self)->callbackThreadId = GetCurrentThreadId(); }
};

// CreateThread entry point that calls CallSynchronized from a thread that is neither the main
// thread nor the object's worker.
DWORD WINAPI CallFromOtherThread(void *param)
{
    DirectCall *c = static_cast<DirectCall *>(param);
    c->callerThreadId = GetCurrentThreadId();
    c->owner->CallSynchronized(&DirectCall::Callback, c);
    return 0;
}

// CallSynchronized runs the callback directly in the calling thread whenever the object has no
// worker marked as running, and also when the caller is the main thread.
TEST_F(TPlatThreadTest, CallSynchronizedWithoutARunningWorkerCallsAtOnce)
{
    // The main thread takes no messages here: a call handed to it would never return.
    enum State { NEVER_STARTED, STOPPED_BUT_BUSY, ENDED };
    struct Case {
        State state;
        const char *name;
    } cases[] = {
        {NEVER_STARTED, "never started"},
        {STOPPED_BUT_BUSY, "stopped, worker still busy"},
        {ENDED, "worker ended"},
    };
    for (const Case &c : cases) {
        TPlatThread t;
        Gate g;
        // Builds each state. STOPPED_BUT_BUSY leaves the Gate's worker alive after Stop, and ENDED
        // pumps until the end handler has cleared the flag.
        if (c.state != NEVER_STARTED) {
            ASSERT_EQ(1, t.Start(&Gate::Run, &g, nullptr));
            ASSERT_TRUE(g.WaitStarted());
        }
        if (c.state == STOPPED_BUT_BUSY)
            t.Stop();
        if (c.state == ENDED) {
            ASSERT_TRUE(g.Finish());
            ASSERT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));
        }
        DirectCall call = {&t, 0, 0};
        HANDLE caller = CreateThread(nullptr, 0, &CallFromOtherThread, &call, 0, nullptr);
        // A timeout here would mean the call was queued for the main thread, which takes no
        // messages in this test.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(caller, WAIT_LIMIT)) << c.name;
        CloseHandle(caller);
        EXPECT_EQ(call.callerThreadId, call.callbackThreadId) << c.name;
    }

    // On the main thread itself a running worker changes nothing.
    TPlatThread t;
    Gate g;
    ASSERT_EQ(1, t.Start(&Gate::Run, &g, nullptr));
    ASSERT_TRUE(g.WaitStarted());
    // The caller is the main thread, so the callback must run there directly rather than being
    // queued to itself.
    DirectCall call = {&t, GetCurrentThreadId(), 0};
    t.CallSynchronized(&DirectCall::Callback, &call);
    EXPECT_EQ(GetCurrentThreadId(), call.callbackThreadId);
}

// Without a main thread the end handler and CallSynchronized stay on the worker thread.
TEST_F(TPlatThreadTest, WithoutAMainThreadTheWorkerEndsOnItsOwn)
{
    // Close returns 1 when a main thread was set up. From here the worker has no main thread to
    // hand anything to.
    ASSERT_EQ(1, TPlatMainThread::Close());
    TPlatThread t;
    Gate first(false, &t);
    ASSERT_EQ(1, t.Start(&Gate::Run, &first, nullptr));
    ASSERT_TRUE(first.WaitStarted());
    // Same id: the synchronised call ran on the worker itself.
    EXPECT_EQ(first.threadId, first.callbackThreadId);
    ASSERT_TRUE(first.Finish());
    EXPECT_EQ(0, t.IsRunning()) << "nobody took any message";

    Gate second;
    EXPECT_EQ(1, t.Start(&Gate::Run, &second, nullptr));
    ASSERT_TRUE(second.WaitStarted());
    ASSERT_TRUE(second.Finish());
    EXPECT_EQ(0, t.IsRunning());
}

// Destroying a TPlatThread while its workers run asks the current worker to stop. After that,
// neither the workers nor their end handlers may touch the object's memory.
TEST_F(TPlatThreadTest, DestroyingTheObjectWhileItsWorkersRunLeavesItsMemoryAlone)
{
    struct Case {
        bool mainThread;
        bool stoppedWorker; // a worker of an earlier Start, stopped but still busy
        const char *name;
    } cases[] = {
        {true, false, "end handler on the main thread"},
        {false, false, "end handler on the worker thread"},
        {true, true, "with an earlier worker, end handlers on the main thread"},
        {false, true, "with an earlier worker, end handlers on the worker threads"},
    };
    for (const Case &c : cases) {
        if (!c.mainThread) {
            ASSERT_EQ(1, TPlatMainThread::Close());
        }
        // The object lives alone in a page that is made inaccessible once it is destroyed:
        // any later touch by a worker or an end handler crashes the test.
        void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(nullptr, page);
        // Placement new into the page: the object is destroyed explicitly, and its memory stays
        // reserved but inaccessible until VirtualFree.
        TPlatThread *t = new (page) TPlatThread;
        // earlier is not cooperative, so only Finish ends it. current is cooperative, so only the
        // destructor's stop request can end it.
        Gate earlier, current(true);
        if (c.stoppedWorker) {
            ASSERT_EQ(1, t->Start(&Gate::Run, &earlier, nullptr)) << c.name;
            ASSERT_TRUE(earlier.WaitStarted());
            t->Stop();
        }
        ASSERT_EQ(1, t->Start(&Gate::Run, &current, nullptr)) << c.name;
        ASSERT_TRUE(current.WaitStarted());
        t->~TPlatThread();
        DWORD old;
        // From here any read or write of the object's memory faults.
        ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_NOACCESS, &old));

        EXPECT_TRUE(current.WaitEnded()) << c.name << ": the destructor asked the worker to stop";
        EXPECT_EQ(1, current.sawStop) << c.name;
        if (c.stoppedWorker) {
            EXPECT_TRUE(earlier.Finish()) << c.name;
        }
        // One end handler is queued per worker when a main thread exists, for example 2 with the
        // stopped earlier worker. Without a main thread the handlers ran on the workers and
        // nothing is queued.
        int handlers = c.mainThread ? (c.stoppedWorker ? 2 : 1) : 0;
        EXPECT_EQ(handlers, TPlatMainThread::ProcessMessages()) << c.name;
        VirtualFree(page, 0, MEM_RELEASE);
        if (!c.mainThread) {
            // Restores the main thread for the next case and for TearDown.
            ASSERT_EQ(1, TPlatMainThread::Init());
        }
    }
}

// Worker functions and synchronised callbacks that end in an exception.
void ThrowStd(void *)
{
    throw std::runtime_error("falha de teste");
}

void ThrowOther(void *)
{
    throw 7;
}

// Worker whose function throws, or which hands a throwing callback to CallSynchronized. syncResult
// and wentOn show whether the worker carried on after its call.
struct Thrower {
    TPlatThread *owner = nullptr;
    void (*inFunction)(void *) = nullptr; // thrown by the worker function itself
    void (*inCallback)(void *) = nullptr; // thrown by the callback it hands to the main thread
    volatile LONG syncResult = -1;
    volatile LONG wentOn = 0; // the function carried on after its synchronised call

    static void Run(void *self, void *)
    {
        Thrower *t = static_cast<Thrower *>(self);
        if (t->inFunction)
            t->inFunction(nullptr);
        if (t->inCallback) {
            t->syncResult = t->owner->CallSynchronized(t->inCallback, nullptr);
            t->wentOn = 1;
        }
    }
};

// An exception thrown by the function ends only the worker, and one thrown by a synchronised
// callback ends only that call. Each case logs exactly one error record and leaves the object
// usable. In the last case, without a main thread, the callback runs inside the worker, so its
// exception ends the worker.
TEST_F(TPlatThreadTest, AnExceptionEndsOnlyTheWorkerOrItsCall)
{
    struct Case {
        const char *name;
        bool mainThread;
        void (*inFunction)(void *);
        void (*inCallback)(void *);
        int wentOn;
        const char *record;
    } cases[] = {
        {"std::exception in the function", true, &ThrowStd, nullptr, 0, "na thread, a thread foi encerrada. Message=[falha de teste]"},
        {"other exception in the function", true, &ThrowOther, nullptr, 0, "desconhecida n\xE3o tratada na thread"},
        {"std::exception in a synchronised call", true, nullptr, &ThrowStd, 1, "principal, call=["},
        {"other exception in a synchronised call", true, nullptr, &ThrowOther, 1, "desconhecida n\xE3o tratada na chamada"},
        {"no main thread, exception in the function", false, &ThrowStd, nullptr, 0, "Message=[falha de teste]"},
        {"no main thread: the call runs in the worker and its exception ends it", false, nullptr, &ThrowStd, 0,
         "Message=[falha de teste]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mainThread) {
            ASSERT_EQ(1, TPlatMainThread::Close());
        }
        LogCapture log(DEBUG_ERRO_0);
        TPlatThread t;
        Thrower thrower;
        thrower.owner = &t;
        thrower.inFunction = c.inFunction;
        thrower.inCallback = c.inCallback;
        ASSERT_EQ(1, t.Start(&Thrower::Run, &thrower, nullptr));
        // Without a main thread the flag drops on the worker thread itself, and the Sleep only
        // spaces the polls out.
        EXPECT_TRUE(PumpUntil([&] {
            if (!c.mainThread)
                Sleep(10);
            return !t.IsRunning();
        })) << "the running flag drops";
        EXPECT_EQ(c.wentOn, thrower.wentOn);
        if (c.wentOn) {
            EXPECT_EQ(0, thrower.syncResult) << "the worker learns that its call failed";
        }
        std::vector<std::string> lines = log.Lines();
        // Exactly one record: the exception is logged once, by whichever layer caught it.
        ASSERT_EQ(1u, lines.size()) << log.Text();
        EXPECT_NE(std::string::npos, lines[0].find(c.record)) << lines[0];

        EXPECT_EQ(1, t.Start(nullptr, nullptr, nullptr)) << "the object is usable again";
        EXPECT_TRUE(PumpUntil([&] { return !t.IsRunning(); }));
        if (!c.mainThread) {
            ASSERT_EQ(1, TPlatMainThread::Init());
        }
    }
}

// Runs the worker itself waiting for its own end.
void JoinSelf(void *owner, void *result)
{
    *static_cast<volatile LONG *>(result) = static_cast<TPlatThread *>(owner)->Join(1000);
}

// Join returns 1 once no worker is left and 0 at its limit. On the main thread it serves
// synchronised calls and end handlers while it waits. From another thread it waits for the worker
// but leaves the end handler queued.
TEST_F(TPlatThreadTest, JoinWaitsForTheWorkerWithinItsLimitWhileTheMainThreadsCallsRun)
{
    TPlatThread t;
    EXPECT_EQ(1, t.Join(0)) << "never started";

    // The worker needs the main thread before it can end: the join takes its call.
    Gate needsMain(false, &t);
    // Released in advance, so the only thing this worker waits for is its synchronised call, which
    // the join must serve.
    SetEvent(needsMain.release);
    ASSERT_EQ(1, t.Start(&Gate::Run, &needsMain, nullptr));
    EXPECT_EQ(1, t.Join(WAIT_LIMIT));
    EXPECT_EQ(GetCurrentThreadId(), needsMain.callbackThreadId) << "its call ran on the main thread during the join";
    EXPECT_EQ(0, t.IsRunning()) << "its end handler ran too";
    EXPECT_EQ(1, t.Join(0)) << "nothing left to wait for";

    // A worker that ignores Stop: the join gives up at its limit, and succeeds once it ends.
    Gate busy;
    ASSERT_EQ(1, t.Start(&Gate::Run, &busy, nullptr));
    ASSERT_TRUE(busy.WaitStarted());
    t.Stop();
    DWORD start = GetTickCount();
    // busy ignores Stop, so Join has to give up after about 300 ms. The bounds allow for the
    // coarse tick count and a slow machine.
    EXPECT_EQ(0, t.Join(300));
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(busy.thread, 0));
    SetEvent(busy.release);
    EXPECT_EQ(1, t.Join(WAIT_LIMIT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(busy.thread, 0));

    // Off the main thread it waits too.
    Gate other(true);
    ASSERT_EQ(1, t.Start(&Gate::Run, &other, nullptr));
    ASSERT_TRUE(other.WaitStarted());
    t.Stop();
    int joined = -1;
    // Join from a plain thread; the end handler it cannot run is checked afterwards on the main
    // thread.
    std::thread waiter([&] { joined = t.Join(WAIT_LIMIT); });
    waiter.join();
    EXPECT_EQ(1, joined);
    EXPECT_EQ(1, other.sawStop);
    EXPECT_EQ(1, TPlatMainThread::ProcessMessages()) << "the end handler was left for the main thread";

    // The worker cannot wait for itself.
    volatile LONG selfJoin = -1;
    // The worker calls Join on its own object with a 1000 ms limit, and its result is stored in
    // selfJoin.
    ASSERT_EQ(1, t.Start(&JoinSelf, &t, const_cast<LONG *>(&selfJoin)));
    EXPECT_EQ(1, t.Join(WAIT_LIMIT));
    EXPECT_EQ(0, selfJoin);
}

// A worker that makes one synchronised call when told to, after the test may have stopped it.
struct LateCall {
    TPlatThread *owner;
    // Manual-reset event the test sets to let the worker make its call, before or after Stop as
    // the case needs.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG result = -1;
    volatile DWORD callbackThreadId = 0;
    ~LateCall() { CloseHandle(go); }
    static void Callback(void *self) { static_cast<LateCall *>(self)->callbackThreadId = GetCurrentThreadId(); }
    static void Run(void *self, void *)
    {
        LateCall *c = static_cast<LateCall *>(self);
        WaitForSingleObject(c->go, WAIT_LIMIT);
        c->result = c->owner->CallSynchronized(&LateCall::Callback, c);
    }
};

// A synchronised call from a stopped worker, or one already queued when Stop comes, is dropped.
// The callback never runs, CallSynchronized returns 0 and a warning is logged.
TEST_F(TPlatThreadTest, AStoppedWorkersSynchronisedCallsRunNowhere)
{
    enum When { BEFORE_THE_CALL, WHILE_THE_CALL_WAITS };
    struct Case {
        const char *name;
        bool mainThread;
        When when;
    } cases[] = {
        {"stopped before it calls", true, BEFORE_THE_CALL},
        {"stopped before it calls, no main thread", false, BEFORE_THE_CALL},
        {"stopped while its call waits for the main thread", true, WHILE_THE_CALL_WAITS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mainThread) {
            ASSERT_EQ(1, TPlatMainThread::Close());
        }
        LogCapture log(DEBUG_WARN_0);
        TPlatThread t;
        LateCall call;
        call.owner = &t;
        ASSERT_EQ(1, t.Start(&LateCall::Run, &call, nullptr));
        if (c.when == BEFORE_THE_CALL) {
            t.Stop();
            SetEvent(call.go);
        } else {
            SetEvent(call.go);
            // Returns once the call is waiting in the queue, without taking it.
            ASSERT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, FALSE, WAIT_LIMIT, QS_SENDMESSAGE));
            t.Stop();
        }
        // Join takes the main thread's messages, so a queued call would run here unless Stop had
        // dropped it.
        EXPECT_EQ(1, t.Join(WAIT_LIMIT));
        EXPECT_EQ(0, call.result);
        EXPECT_EQ(0u, call.callbackThreadId) << "ran on thread " << call.callbackThreadId;
        EXPECT_NE(std::string::npos, log.Text().find("Chamada sincronizada descartada")) << log.Text();
        if (!c.mainThread) {
            ASSERT_EQ(1, TPlatMainThread::Init());
        }
    }
}

} // namespace
