/*
 * Tests the error dialogs through real window messages and screenshots. An IPC server opened under
 * APP_IPC_NAME records what the installer button sends, and posted mouse messages press the
 * dialog's controls. Settle pumps the form message queue between steps so that posted input and
 * painting have taken effect before anything is asserted. The last test checks that showing either
 * dialog hides a visible top-level window of the process.
 */
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "TArvoIPC.h"
#include "TFErrorShow.h"
#include "TFMessageError.h"
#include "TFRequestPush.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TestScreen.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TFErrorShowTest : public OrbelTest {};

// Stands in for the running updater: records every command it receives.
struct UpdaterStandIn {
    TArvoIPC server{APP_IPC_NAME};
    std::mutex lock;
    std::vector<std::string> commands;

    // The server listens before any form exists, and the destructor stops it, so each loop
    // iteration gets a fresh server under the same name.
    UpdaterStandIn() { EXPECT_TRUE(server.CreateServer(&Handle, this)); }
    ~UpdaterStandIn() { server.StopServer(); }
    // The lock pairs with Received, so an append here and a copy there never overlap.
    static int Handle(void *context, char *request, int lenRequest, char *reply, int *lenReply)
    {
        UpdaterStandIn *self = static_cast<UpdaterStandIn *>(context);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            // The request is not assumed to be NUL-terminated; lenRequest bounds the copy.
            self->commands.push_back(std::string(request, (size_t)lenRequest));
        }
        // The three bytes are "OK" plus its terminator, and the same length is reported in
        // *lenReply.
        memcpy(reply, "OK", 3);
        *lenReply = 3;
        return 1;
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns a copy, so the caller can inspect it without holding the lock.
        return commands;
    }
};

void Settle()
{
    // Five rounds of pumping with 60 ms pauses, about 300 ms in all, so clicks and repaints can
    // land.
    for (int i = 0; i < 5; i++) {
        TUIForm::ProcessMessages();
        Sleep(60);
    }
}

TEST_F(TFErrorShowTest, InstallerButtonHandsTheUserToTheUpdater)
{
    struct Case {
        bool IsShowOpenInstaller;
        const char *screenshot;
    } cases[] = {{true, "TFErrorShow"}, {false, "TFErrorShow_sem_instalador"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screenshot);
        // Constructed before the form, so a command sent on the click has a listener.
        UpdaterStandIn updater;
        TFErrorShow form;
        form.lTituloError->SetCaption("Atualização necessária");
        form.lInfoError->SetCaption("Existe uma nova versão do Orbel.\nVocê precisa atualizar para continuar.");
        form.bOpenAtualizar->SetVisible(c.IsShowOpenInstaller);
        form.Show();
        Settle();
        RECT r;
        GetWindowRect(form.Handle, &r);
        Screenshot shot(c.screenshot);
        EXPECT_GT(shot.DistinctColours(r), 10) << "the dialog is drawn, not blank";

        // Press and release at the same client point (531, 217). When the button is hidden,
        // nothing there reacts.
        PostMessageW(form.Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(471 + 60, 202 + 15));
        PostMessageW(form.Handle, WM_LBUTTONUP, 0, MAKELPARAM(471 + 60, 202 + 15));
        Settle();
        std::vector<std::string> received = updater.Received();
        if (c.IsShowOpenInstaller) {
            ASSERT_EQ(1u, received.size());
            EXPECT_EQ("OPEN_TOINSTALL", received[0]);
            EXPECT_FALSE(form.IsShowing()) << "and the dialog closes";
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(form.IsShowing()) << "nothing there to press";
        }
    }
}

TEST_F(TFErrorShowTest, CloseImageEndsTheModalDialog)
{
    TFErrorShow form;
    // Waits up to 250 × 20 ms = 5 s for the dialog to show, then clicks the close image. The
    // messages are posted from here because AbreForm blocks the test thread in its modal wait.
    std::thread user([&] {
        for (int i = 0; i < 250 && !form.IsShowing(); i++)
            Sleep(20);
        PostMessageW(form.Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(578, 20));
        PostMessageW(form.Handle, WM_LBUTTONUP, 0, MAKELPARAM(578, 20));
    });
    EXPECT_EQ(UI_MR_CANCEL, form.AbreForm());
    // Joined only after AbreForm returns, since the click is what ends it.
    user.join();
}

TEST_F(TFErrorShowTest, ProviderFailureWindowShowsTheMessage)
{
    TFMessageError form;
    form.lInfoError->SetCaption("Ocorreu uma falha no sistema!\n\nConsulte o suporte para maiores informações.");
    EXPECT_EQ(494, form.ClientWidth());
    EXPECT_EQ(171, form.ClientHeight());
    form.Show();
    Settle();
    Screenshot shot("TFMessageError_provedor");
    // One point near the top and one near the bottom of the 171-pixel-high client area, converted
    // to screen coordinates because the screenshot is of the screen.
    POINT band = {250, 4}, body = {250, 165};
    ClientToScreen(form.Handle, &band);
    ClientToScreen(form.Handle, &body);
    EXPECT_EQ(0x3D0000u, shot.At(band.x, band.y)) << "the dark red band";
    EXPECT_EQ(0xFFFFFFu, shot.At(body.x, body.y));
    RECT r;
    GetClientRect(form.Handle, &r);
    // Maps the RECT as two POINTs, its corners, into screen coordinates.
    MapWindowPoints(form.Handle, nullptr, (POINT *)&r, 2);
    EXPECT_GT(shot.DistinctColours(r), 10);
}

} // namespace

namespace {

// A program's application window, as the dialogs meet it in the process that loads them.
HWND ApplicationWindow()
{
    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TFMAppClass";
    // The result is ignored: on later calls the class already exists and CreateWindowExW still
    // finds it.
    RegisterClassW(&wc);
    HWND app = CreateWindowExW(0, L"TFMAppClass", L"app", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    return app;
}

TEST_F(TFErrorShowTest, DialogsHideTheApplicationWindowWhenShown)
{
    struct Case {
        const char *form;
    } cases[] = {{"TFErrorShow"}, {"TFRequestPush"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        // A new visible window for each case, so the previous case's hidden one cannot affect the
        // check.
        HWND app = ApplicationWindow();
        ASSERT_TRUE(IsWindowVisible(app));
        if (std::string(c.form) == "TFErrorShow") {
            TFErrorShow form;
            form.Show();
        } else {
            TFRequestPush form(nullptr, nullptr);
            form.Show();
        }
        EXPECT_FALSE(IsWindowVisible(app));
        DestroyWindow(app);
    }
}

} // namespace
