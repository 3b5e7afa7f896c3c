/*
 * Tests TNRProviderCall::Run, which runs a callback while holding the provider's session mutex and
 * turns its result into a return code. When the callback throws, Run returns RESULT_EXCEPTION, and
 * the report through TPlatCriticalReport's error window must come only after the mutex is
 * released. A second Run on the same thread inside the first returns the busy code without running
 * its callback. A Run from another thread waits for the session instead of being refused.
 */
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "TNRProvider.h"
#include "TNRProviderCall.h"
#include "TPlatCriticalReport.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The busy code given to every Run call here; the nested-call test expects exactly this value back
// from the inner Run.
const int BUSY = 170;

class TNRProviderCallTest : public OrbelTest {
protected:
    void TearDown() override
    {
        // Clears the error window hook so later tests never call Show with a pointer to a
        // ReportWindow that has gone out of scope.
        TPlatCriticalReport::SetErrorWindow(nullptr, nullptr);
        OrbelTest::TearDown();
    }
};

// The report's window, shown while the call that threw is still on its way out: whether
// another thread of the host could take the session meanwhile.
struct ReportWindow {
    TNRProvider *provider = nullptr;
    int shown = 0;
    bool otherThreadGotTheSession = false;
    std::string message;

    // Installed as the error window: it counts the reports, keeps the text, and probes the session
    // mutex from a separate thread, because the test is about other threads of the host. join
    // waits for the probe, which takes at most the 2000 ms of TryLock, so the result is set before
    // Show returns to Run.
    static void Show(void *owner, const char *message)
    {
        ReportWindow *self = static_cast<ReportWindow *>(owner);
        self->shown++;
        self->message = message ? message : "";
        TNRProvider *provider = self->provider;
        bool got = false;
        std::thread other([provider, &got] {
            // Nonzero from TryLock means the lock was taken within 2000 ms; it is released at once
            // so the probe leaves the mutex as it found it.
            got = provider->mutex.TryLock(2000) != 0;
            if (got)
                provider->mutex.Unlock();
        });
        other.join();
        self->otherThreadGotTheSession = got;
    }
};

} // namespace

TEST_F(TNRProviderCallTest, AnExceptionIsReportedAfterTheSessionIsReleased)
{
    struct Case {
        const char *what;
        bool standard;
    } cases[] = {{"a standard exception", true}, {"anything else thrown", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TNRProvider provider;
        ReportWindow window;
        window.provider = &provider;
        TPlatCriticalReport::SetErrorWindow(&ReportWindow::Show, &window);
        // One case throws a std::exception-derived object and the other an int, so both kinds of
        // throw must be caught by Run and reported.
        int code = TNRProviderCall::Run(&provider, "CPSignHash", 10, BUSY, [&]() -> int {
            if (c.standard)
                throw std::runtime_error("falha no meio da chamada");
            throw 42;
        });
        EXPECT_EQ((int)TNRProviderCall::RESULT_EXCEPTION, code);
        EXPECT_EQ(1, window.shown);
        EXPECT_TRUE(window.otherThreadGotTheSession) << "the report held the session mutex";
        // InsideCall is back to zero after the throw, so the next Run on this thread is not taken
        // for a nested call.
        EXPECT_EQ(0, TNRProviderCall::InsideCall());
    }
}

TEST_F(TNRProviderCallTest, ACallFromInsideAnotherOnTheSameThreadIsBusyOtherThreadsWait)
{
    TNRProvider provider;
    int inner = -1, innerRan = 0, otherThreadCode = -1;
    std::thread other;
    int outer = TNRProviderCall::Run(&provider, "CPSignHash", 1, BUSY, [&]() -> int {
        // What a host handler run by the dialog's message loop does.
        inner = TNRProviderCall::Run(&provider, "CPReleaseContext", 2, BUSY, [&]() -> int { return ++innerRan, 0; });
        // Another thread is not refused: it waits for the session.
        other = std::thread([&] {
            otherThreadCode = TNRProviderCall::Run(&provider, "CPGetProvParam", 3, BUSY, [] { return 5; });
        });
        // Keeps the session 300 ms so the other thread has time to reach Run and block;
        // otherThreadCode still at -1 shows its Run has not returned.
        Sleep(300);
        EXPECT_EQ(-1, otherThreadCode) << "another thread waits while the call holds the session";
        return 0;
    });
    // Joined only after the outer Run returns and frees the session, so the other thread's
    // callback can run and return 5.
    other.join();
    EXPECT_EQ(0, outer);
    // The nested Run gave BUSY without calling its callback, so innerRan stays 0.
    EXPECT_EQ(BUSY, inner);
    EXPECT_EQ(0, innerRan);
    EXPECT_EQ(5, otherThreadCode);
    // Once out, the thread calls in again as usual.
    EXPECT_EQ(0, TNRProviderCall::Run(&provider, "CPReleaseContext", 4, BUSY, [] { return 0; }));
}
