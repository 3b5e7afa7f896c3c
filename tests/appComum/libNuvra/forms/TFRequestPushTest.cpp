/*
 * Tests the push-authorization dialog against a test service. PendingRequest builds a live
 * device-code request for the demo account, so the dialog has something to poll. Each test opens
 * the dialog with AbreForm, which blocks in its own wait, while another thread or a thread timer
 * plays the user or the host: it clicks, answers through the admin API, posts a quit or destroys
 * the owner. The service's poll counter then shows whether the worker stopped with the wait, next
 * to the result code, RunningWorkers and the signing token.
 */
#include <windows.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "TCertificate.h"
#include "TFRequestPush.h"
#include "TModAppConfig.h"
#include "TNRConex.h"
#include "TNRIdentify.h"
#include "TUILabel.h"
#include "TestScreen.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TFRequestPushTest : public OrbelTest {};

// A service connection with an open authorization request (a device code) for a new
// certificate of the demo account.
struct PendingRequest {
    TestService service;
    TModAppConfig *config = nullptr;
    TNRIdentify identify;
    TNRConex *conex = nullptr;
    TCertificate cert;
    std::string code;

    // Each network step runs only if the previous one succeeded, and code is set only at the end.
    // Tests therefore check code.empty() before using the request.
    PendingRequest()
    {
        service.ConfigureRegistry();
        config = new TModAppConfig;
        identify.Update();
        conex = new TNRConex(config, &identify);
        service.Admin("settings", R"({"polling_interval":0})");
        std::string view = service.Admin("accounts/demo/certificates", R"({"bits":2048})");
        // Replaces each two-character backslash-n in the JSON member with a real newline, giving
        // the PEM its line breaks.
        std::string pem = std::regex_replace(JsonMember(view, "pem"), std::regex(R"(\\n)"), "\n");
        TArvoMemory data;
        data.AddString(pem.c_str());
        if (pem.empty() || !cert.LoadCert_FromMemory(&data))
            ADD_FAILURE() << "no certificate";
        else if (!conex->Request_TokenAuthentication(&identify)) // joins this computer to the demo account
            ADD_FAILURE() << "no desktop token";
        else if (!conex->Request_TokenSocket(nullptr, &identify, &cert))
            ADD_FAILURE() << "no device code";
        else
            code = conex->TokenSocket.Value;
    }
    // conex is deleted before config because it was constructed with the config pointer.
    ~PendingRequest()
    {
        delete conex;
        delete config;
    }
    // Reads the service's "polls" count for this code; atoi yields 0 if the member is missing or
    // not a number.
    int Polls() { return atoi(JsonMember(service.Admin("authorizations/" + code), "polls").c_str()); }
};

POINT OnScreen(HWND window, int x, int y)
{
    POINT pt = {x, y};
    ClientToScreen(window, &pt);
    return pt;
}

// A w × h rectangle in screen coordinates whose top-left is the client point (x, y), such as the
// 57 × 18 countdown label at (344, 151).
RECT ScreenRect(HWND window, int x, int y, int w, int h)
{
    POINT pt = OnScreen(window, x, y);
    RECT r = {pt.x, pt.y, pt.x + w, pt.y + h};
    return r;
}

bool WaitShowing(HWND window, DWORD ms)
{
    // Checks every 20 ms until ms has elapsed; for 5000 ms that is at most 250 checks, and false
    // if the window never became visible.
    for (DWORD waited = 0; waited < ms; waited += 20) {
        if (IsWindowVisible(window))
            return true;
        Sleep(20);
    }
    return false;
}

// A click posted at a point of the form's client area (down and up).
void PostClick(HWND window, int x, int y)
{
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

TEST_F(TFRequestPushTest, ShowsCountsDownAndTheCloseImageStopsThePoll)
{
    PendingRequest request;
    ASSERT_FALSE(request.code.empty());
    // Heap-allocated so that it can be deleted before the final poll counts are read.
    TFRequestPush *form = new TFRequestPush(request.conex, &request.identify);
    HWND window = form->Handle;
    int pollsAtClose = -1;
    int coloursOnScreen = 0;
    bool countdownChanged = false;
    std::thread user([&] {
        if (!WaitShowing(window, 5000))
            return;
        // The 1300 ms gap between the two screenshots is more than a second, so a seconds
        // countdown must have changed in between.
        Sleep(400);
        RECT formRect;
        GetWindowRect(window, &formRect);
        RECT countdown = ScreenRect(window, 344, 151, 57, 18);
        Screenshot first("TFRequestPush");
        Sleep(1300);
        Screenshot second("TFRequestPush_1s");
        coloursOnScreen = first.DistinctColours(formRect);
        // Compared only if both screenshots were taken; otherwise it counts as no change.
        countdownChanged = first.Taken() && second.Taken() && first.Region(countdown) != second.Region(countdown);
        // Read just before the close click, as the baseline for the after-close checks.
        pollsAtClose = request.Polls();
        PostClick(window, 557 + 21, 20); // the close image
    });
    // Blocks until the dialog closes; the user thread acts meanwhile.
    int result = form->AbreForm(&request.cert);
    user.join();
    EXPECT_NE(0, result) << "the dialog was shown";
    EXPECT_EQ(PUSH_RESULT_CLOSED_BY_USER, form->resultRequest());
    EXPECT_GT(coloursOnScreen, 20) << "the dialog is drawn, not blank";
    EXPECT_TRUE(countdownChanged) << "the countdown label changes";
    EXPECT_EQ(0, TFRequestPush::RunningWorkers()) << "the worker has ended when the wait returns";
    EXPECT_EQ(0, request.conex->TokenSign.IsValid);
    delete form;
    int pollsAfter = request.Polls();
    // One poll may already be in flight when the click lands, hence the +1 allowance.
    EXPECT_LE(pollsAfter, pollsAtClose + 1) << "the poll stops within one cycle";
    Sleep(1500);
    EXPECT_EQ(pollsAfter, request.Polls()) << "and stays stopped";
}

TEST_F(TFRequestPushTest, TheAnswerOrTheCountdownClosesTheDialogByItself)
{
    struct Case {
        const char *outcome; // null: nobody answers
        int countdown;
        int expected;
    } cases[] = {
        {"approve", 180, PUSH_RESULT_APPROVED},
        {"reject", 180, PUSH_RESULT_REFUSED},
        {nullptr, 2, PUSH_RESULT_CLOSED_BY_USER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome ? c.outcome : "countdown");
        PendingRequest request;
        ASSERT_FALSE(request.code.empty());
        if (c.outcome)
            request.service.Admin("authorizations/" + request.code,
                                  (std::string(R"({"outcome":")") + c.outcome + R"(","after_polls":2})").c_str());
        TFRequestPush form(request.conex, &request.identify);
        form.CountdownSeconds = c.countdown;
        DWORD start = GetTickCount();
        int shown = form.AbreForm(&request.cert);
        DWORD took = GetTickCount() - start;
        EXPECT_NE(0, shown);
        EXPECT_EQ(c.expected, form.resultRequest());
        EXPECT_LT(took, 10000u);
        EXPECT_FALSE(form.IsShowing());
        if (c.expected == PUSH_RESULT_APPROVED) {
            // Only an approval leaves a valid signing token on the connection.
            EXPECT_EQ(1, request.conex->TokenSign.IsValid);
        }
    }
}

// What ends the wait from the host's side, done by a timer of the waiting thread once the
// dialog shows.
enum EndOfWait { END_CLOSE_BEFORE_THE_LOOP, END_QUIT_REQUEST, END_OWNER_DESTROYED };
// Global because the timer callback receives no context pointer.
struct {
    EndOfWait how;
    HWND dialog;
    HWND owner;
    bool done;
} ending;

// Fires on the test thread's timer while AbreForm waits. It does nothing until the dialog is
// visible and acts once at most; done starts true in the close-before case, so it never acts
// there.
void CALLBACK EndTheWait(HWND, UINT, UINT_PTR, DWORD)
{
    if (ending.done || !IsWindowVisible(ending.dialog))
        return;
    ending.done = true;
    if (ending.how == END_QUIT_REQUEST)
        PostQuitMessage(3);
    else if (ending.how == END_OWNER_DESTROYED)
        DestroyWindow(ending.owner);
}

TEST_F(TFRequestPushTest, EveryWayOutOfTheWaitEndsThePollBeforeAbreFormReturns)
{
    struct Case {
        const char *what;
        EndOfWait how;
    } cases[] = {
        {"a close request queued before the wait began", END_CLOSE_BEFORE_THE_LOOP},
        {"a quit request of the host", END_QUIT_REQUEST},
        {"the owner window destroyed by the host", END_OWNER_DESTROYED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PendingRequest request;
        ASSERT_FALSE(request.code.empty());
        HWND owner = CreateWindowExA(0, "STATIC", "Aplicativo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
        TFRequestPush *form = new TFRequestPush(request.conex, &request.identify);
        form->Owner = owner;
        // done starts true for the close-before case, because the WM_CLOSE posted next does the
        // ending.
        ending = {c.how, form->Handle, owner, c.how == END_CLOSE_BEFORE_THE_LOOP};
        if (c.how == END_CLOSE_BEFORE_THE_LOOP)
            PostMessageW(form->Handle, WM_CLOSE, 0, 0);
        // With a null window this is a thread timer; its callback runs whenever this thread
        // dispatches WM_TIMER, which includes AbreForm's own wait.
        UINT_PTR timer = SetTimer(nullptr, 0, 100, EndTheWait);
        DWORD start = GetTickCount();
        form->AbreForm(&request.cert);
        DWORD took = GetTickCount() - start;
        KillTimer(nullptr, timer);
        EXPECT_TRUE(ending.done);
        EXPECT_LT(took, 10000u);
        EXPECT_EQ(PUSH_RESULT_CLOSED_BY_USER, form->resultRequest());
        EXPECT_EQ(0, TFRequestPush::RunningWorkers()) << "the worker has ended when the wait returns";
        if (c.how == END_QUIT_REQUEST) {
            MSG msg;
            // Removes the WM_QUIT, so later cases and tests do not meet it.
            EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "left for the thread's own loop";
        }
        int polls = request.Polls();
        Sleep(1500);
        EXPECT_EQ(polls, request.Polls()) << "the poll ended with the wait";
        delete form;
        // The owner is gone in the destroyed-owner case; otherwise it must be usable again after
        // the dialog.
        if (IsWindow(owner)) {
            EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is enabled again";
            DestroyWindow(owner);
        }
    }
}

TEST_F(TFRequestPushTest, DraggingTheBackgroundMovesTheForm)
{
    struct Case {
        const char *what;
        POINT press; // client point
        bool moves;
    } cases[] = {
        {"background", {300, 210}, true},
        {"title text", {370, 90}, true}, // labels let the mouse through to the background
        {"close image", {578, 20}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TFRequestPush form(nullptr, nullptr);
        form.Show();
        TUIForm::ProcessMessages();
        int left = form.Left(), top = form.Top();
        POINT screen = OnScreen(form.Handle, c.press.x, c.press.y);
        PostMessageW(form.Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.press.x, c.press.y));
        TUIForm::ProcessMessages();
        // The cursor travels 60 right and 40 down on screen, in two steps.
        for (int step = 1; step <= 2; step++) {
            // Steps of (30, 20) on screen. Each target is converted to client coordinates with the
            // form's current position, which may already have moved.
            POINT to = {screen.x + 30 * step, screen.y + 20 * step};
            ScreenToClient(form.Handle, &to);
            PostMessageW(form.Handle, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
            TUIForm::ProcessMessages();
        }
        POINT end = {screen.x + 60, screen.y + 40};
        ScreenToClient(form.Handle, &end);
        PostMessageW(form.Handle, WM_LBUTTONUP, 0, MAKELPARAM(end.x, end.y));
        TUIForm::ProcessMessages();
        // For a moving case, left + 60 and top + 40; otherwise the position must not change.
        EXPECT_EQ(c.moves ? left + 60 : left, form.Left());
        EXPECT_EQ(c.moves ? top + 40 : top, form.Top());
        EXPECT_FALSE(form.Drag.IsMoving);
        EXPECT_TRUE(form.IsShowing()) << "a press on the close image released elsewhere is no click";
    }
}

TEST_F(TFRequestPushTest, TextsAsTheUserReadsThem)
{
    TFRequestPush form(nullptr, nullptr);
    EXPECT_EQ("Você recebeu uma notificação\nem seu dispositivo móvel.", form.lTituloPush->Caption());
    EXPECT_EQ("Autorize a solicitação em", form.lInfoPush->Caption());
    EXPECT_EQ("", form.lInfoPushTime->Caption());
    EXPECT_EQ("Orbel", form.Caption());
    EXPECT_EQ(601, form.ClientWidth());
    EXPECT_EQ(241, form.ClientHeight());
    form.Show();
    std::string shown = form.lInfoPushTime->Caption();
    // The countdown starts at 180 s, shown as "03:00", or "02:59" if a second ticks before the
    // read.
    EXPECT_TRUE(shown == "03:00" || shown == "02:59") << shown << ": the countdown starts at once";
}

} // namespace
