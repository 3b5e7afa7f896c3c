/*
 * Checks the error report window: its client size and title, then ShowReport with a multi-line
 * message, while a second thread photographs the shown window, samples one pixel near the top of
 * its client area and counts the colours in its frame, then closes it.
 */
#include <windows.h>

#include <thread>

#include "NRKeyDesktop/forms/TFFormPadrao.h"
#include "NRKeyDesktop/forms/TFMessageError.h"
#include "TUILabel.h"
#include "TestScreen.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class ProgramMessageErrorTest : public OrbelTest {};

TEST_F(ProgramMessageErrorTest, ReportWindowShowsTheMessageUntilClosed)
{
    programa::TFMessageError form;
    EXPECT_EQ(500, form.ClientWidth());
    EXPECT_EQ(200, form.ClientHeight());
    EXPECT_EQ(std::string(TFFormPadrao::WindowTitle()), form.Caption());
    uint32_t band = 0;
    int colours = 0;
    // ShowReport blocks until the form closes, so a helper thread does the checking: it polls up
    // to 250 times at 20 ms for the form to show, waits 300 ms more, then captures the screen and
    // closes the form.
    std::thread user([&] {
        for (int i = 0; i < 250 && !form.IsShowing(); i++)
            Sleep(20);
        Sleep(300);
        Screenshot shot("TFMessageError_programa");
        POINT p = {250, 3};
        ClientToScreen(form.Handle, &p);
        band = shot.At(p.x, p.y);
        RECT r;
        GetWindowRect(form.Handle, &r);
        colours = shot.DistinctColours(r);
        form.Close();
    });
    programa::TFMessageError::ShowReport(&form, "Ocorreu uma falha no sistema!\n\nCódigo do Reporte: ( 1A2B3C )");
    user.join();
    EXPECT_EQ("Ocorreu uma falha no sistema!\n\nCódigo do Reporte: ( 1A2B3C )", form.lInfoError->Caption());
    EXPECT_EQ(0x3D0000u, band);
    EXPECT_GT(colours, 10);
    EXPECT_FALSE(form.IsShowing());
}

} // namespace
