/*
 * Tests the splash window and the title shared by standard forms. The splash picks its picture
 * from a client code, shows itself, runs its preparation callback once while visible, then closes
 * on its own. Every standard form takes its title from one text that is built once.
 */
#include <windows.h>

#include <string>

#include "AppEdition.h"
#include "NRKeyDesktop/forms/TFFormPadrao.h"
#include "NRKeyDesktop/forms/TFMainSplash.h"
#include "PlatRotinas.h"
#include "TestScreen.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TFMainSplashTest : public OrbelTest {};

TEST_F(TFMainSplashTest, EditionPictureOnlyWhenTheListHasIt)
{
    // The cases below depend on five pictures: codes 0 to 4 get their own name, while 5 and above,
    // or any negative code, fall back to the plain one.
    ASSERT_EQ(5, TFMainSplash::PictureCount());
    struct Case {
        int codCliente;
        const char *picture;
    } cases[] = {{0, "SPLASH_0"}, {4, "SPLASH_4"}, {5, "SPLASH"}, {99, "SPLASH"}, {-1, "SPLASH"}};
    for (const Case &c : cases)
        EXPECT_STREQ(c.picture, TFMainSplash::PictureFor(c.codCliente)) << c.codCliente;
}

TEST_F(TFMainSplashTest, PreparesTheMainWindowWhileShownThenCloses)
{
    TFMainSplash splash;
    EXPECT_EQ(700, splash.ClientWidth());
    EXPECT_EQ(470, splash.ClientHeight());
    int prepared = 0;
    bool visibleWhilePreparing = false;
    int colours = 0;
    DWORD start = GetTickCount(), preparedAt = 0;
    // This runs inside ShowModal, so it records the visibility, the timing and a screenshot while
    // the splash is still on screen; after ShowModal returns the window is gone.
    splash.OnPrepareForm = [&] {
        prepared++;
        preparedAt = GetTickCount();
        visibleWhilePreparing = splash.IsShowing();
        RECT r;
        GetWindowRect(splash.Handle, &r);
        Screenshot shot("TFMainSplash");
        colours = shot.DistinctColours(r);
    };
    splash.ShowModal();
    EXPECT_EQ(1, prepared);
    EXPECT_TRUE(visibleWhilePreparing);
    EXPECT_GE(preparedAt - start, 1900u) << "two seconds after it appeared";
    // The upper bound of 5000 ms catches a splash that waits far longer than about two seconds.
    EXPECT_LT(preparedAt - start, 5000u);
    EXPECT_FALSE(splash.IsShowing());
    EXPECT_GT(colours, 10) << "the splash picture is drawn";
}

TEST_F(TFMainSplashTest, EveryWindowHasTheSameTitleComputedOnce)
{
    std::string expected = std::string(APP_NOME_SHOW) + " - " + rot_GetOwnVersion();
    const char *first = TFFormPadrao::WindowTitle();
    EXPECT_EQ(expected, first);
    EXPECT_EQ(first, TFFormPadrao::WindowTitle()) << "the same text, not a new one";
    TFFormPadrao form;
    EXPECT_EQ(expected, form.Caption());
    EXPECT_EQ(640, form.ClientWidth());
    EXPECT_EQ(480, form.ClientHeight());
}

} // namespace
