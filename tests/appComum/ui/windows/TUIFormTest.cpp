/*
 * Drives TUIForm and its controls on a real display. Painted colours are read back from a
 * screenshot, and a modal loop is closed from another thread. Narrow text is converted to and from
 * Windows-1252, and a page control and a virtual grid are checked. An exception thrown by a timer
 * handler is routed to the program's handler. Settle pumps the form's messages between steps so
 * painting is done before anything is read.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "TUIForm.h"
#include "TUIListGrid.h"
#include "TUIPageControl.h"
#include "TUIPanel.h"
#include "TUIText.h"
#include "TUITimer.h"
#include "TestScreen.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TUIFormTest : public OrbelTest {};

// The screen point of a point of the form's client area.
POINT OnScreen(const TUIForm &form, int x, int y)
{
    // ClientToScreen converts the point in place, from client to screen coordinates.
    POINT pt = {x, y};
    ClientToScreen(form.Handle, &pt);
    return pt;
}

// Lets the form paint and the X server show it.
void Settle()
{
    // Five rounds of 60 ms, about 300 ms, give the window time to paint and the display time to
    // show it.
    for (int i = 0; i < 5; i++) {
        TUIForm::ProcessMessages();
        Sleep(60);
    }
}

TEST_F(TUIFormTest, AWindowShowsOnTheDisplay)
{
    TUIForm form;
    form.SetBorder(TUIForm::BORDER_NONE);
    form.SetClientSize(200, 150);
    form.SetPosition(100, 120);
    TUIPanel *band = new TUIPanel(form.Client);
    band->Align = UI_ALIGN_TOP;
    band->Height = 50;
    band->Color = RGB(0xC0, 0x30, 0x10);
    form.SetColor(RGB(0x12, 0x34, 0x56));
    form.Show();
    Settle();
    Screenshot shot("TUIForm");
    ASSERT_TRUE(shot.Taken());
    POINT body = OnScreen(form, 100, 100), top = OnScreen(form, 100, 20);
    // The screenshot reports 0xRRGGBB, so RGB(0x12, 0x34, 0x56) reads back as 0x123456.
    EXPECT_EQ(0x123456u, shot.At(body.x, body.y)) << "the form's colour, as X shows it";
    EXPECT_EQ(0xC03010u, shot.At(top.x, top.y)) << "the band drawn over it";

    form.Hide();
    Settle();
    Screenshot hidden("TUIForm_hidden");
    // Once hidden, the point no longer shows the form's colour.
    EXPECT_NE(0x123456u, hidden.At(body.x, body.y));
}

TEST_F(TUIFormTest, ModalLoopDisablesItsOwnerAndAnotherThreadClosesIt)
{
    TUIForm owner;
    owner.Show();
    TUIForm dialog;
    // With Owner set, ShowModal disables the owner window for the length of the modal loop.
    dialog.Owner = owner.Handle;
    std::atomic<int> ownerEnabledDuring(-1);
    std::thread closer([&] {
        // Waits up to 2 s (100 rounds of 20 ms) for the dialog to show before sampling the owner's
        // state.
        for (int i = 0; i < 100 && !dialog.IsShowing(); i++)
            Sleep(20);
        ownerEnabledDuring = IsWindowEnabled(owner.Handle) ? 1 : 0;
        dialog.Close(); // from this thread: only posted
    });
    DWORD start = GetTickCount();
    int result = dialog.ShowModal();
    closer.join();
    // A form closed with Close ends its modal loop with UI_MR_CANCEL.
    EXPECT_EQ(UI_MR_CANCEL, result);
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(0, ownerEnabledDuring.load()) << "the owner is disabled while the dialog is modal";
    EXPECT_TRUE(IsWindowEnabled(owner.Handle)) << "and enabled again afterwards";
    EXPECT_FALSE(dialog.IsShowing());
}

TEST_F(TUIFormTest, NarrowTextsWidenAsWindows1252)
{
    struct Case {
        const char *narrow;
        const wchar_t *wide;
    } cases[] = {
        {"Você", L"Voc\u00EA"},
        {"solicitação", L"solicita\u00E7\u00E3o"},
        {"clique em “Avançar”", L"clique em \u201CAvan\u00E7ar\u201D"}, // 0x93/0x94, not control codes
        {"", L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::wstring(c.wide), TUIText::Widen(c.narrow)) << c.narrow;
        EXPECT_EQ(std::string(c.narrow), TUIText::Narrow(c.wide));
    }
    EXPECT_EQ(std::wstring(), TUIText::Widen(nullptr));
}

TEST_F(TUIFormTest, PagesShowOneAtATime)
{
    TUIForm form;
    TUIPageControl *pages = new TUIPageControl(form.Client);
    pages->Align = UI_ALIGN_CLIENT;
    TUIPanel *first = pages->AddPage();
    TUIPanel *second = pages->AddPage();
    EXPECT_EQ(0, pages->ActivePage());
    EXPECT_TRUE(first->Visible());
    EXPECT_FALSE(second->Visible());
    pages->SetActivePage(1);
    EXPECT_FALSE(first->Visible());
    EXPECT_TRUE(second->Visible());
    pages->SetActivePage(7);
    EXPECT_EQ(1, pages->ActivePage()) << "out of range changes nothing";
}

TEST_F(TUIFormTest, GridAsksForTheCellsItShows)
{
    TUIForm form;
    form.SetClientSize(400, 200);
    TUIListGrid *grid = new TUIListGrid(form.Client);
    grid->Align = UI_ALIGN_CLIENT;
    grid->AddColumn("Certificado", 150);
    grid->AddColumn("Número de série", 150);
    int asked = 0;
    // The grid asks OnGetValue for each cell's text, and asked counts those requests.
    grid->OnGetValue = [&](int row, int column) {
        asked++;
        return "c" + std::to_string(row) + "." + std::to_string(column);
    };
    grid->SetRowCount(3);
    form.Show();
    Settle();
    EXPECT_EQ(2, grid->ColumnCount());
    EXPECT_EQ("c2.1", grid->CellText(2, 1));
    EXPECT_EQ("", grid->CellText(3, 0)) << "no row beyond the count";
    EXPECT_GT(asked, 0);
    grid->SetRowCount(0);
    EXPECT_EQ("", grid->CellText(0, 0));
}

} // namespace

namespace {

// Last text passed to the program's exception handler, or "<null>" when it received a null
// pointer.
std::string handledException;
void RecordException(const char *text)
{
    handledException = text ? text : "<null>";
}

TEST(TUIFormExceptionTest, AnExceptionOfAHandlerGoesToTheProgramsHandler)
{
    TUIForm form;
    TUITimer timer(&form);
    int fired = 0;
    timer.OnTimer = [&] {
        fired++;
        throw std::runtime_error("falha no temporizador");
    };
    // Fires every 10 ms, and every firing throws.
    timer.SetInterval(10);
    handledException.clear();
    TUIForm::SetExceptionHandler(&RecordException);
    timer.SetEnabled(true);
    DWORD start = GetTickCount();
    // Polls for at most 5 s until the handler has fired twice, which shows the message loop
    // survived the first exception.
    while (fired < 2 && GetTickCount() - start < 5000) {
        TUIForm::ProcessMessages();
        Sleep(5);
    }
    timer.SetEnabled(false);
    // With the handler removed, the next exception is only logged, so handledException stays
    // empty.
    TUIForm::SetExceptionHandler(nullptr);
    EXPECT_GE(fired, 2) << "the form goes on taking its messages after an exception";
    EXPECT_EQ("falha no temporizador", handledException);

    // Without a handler it is only logged.
    handledException.clear();
    timer.SetEnabled(true);
    start = GetTickCount();
    while (fired < 3 && GetTickCount() - start < 5000) {
        TUIForm::ProcessMessages();
        Sleep(5);
    }
    timer.SetEnabled(false);
    EXPECT_GE(fired, 3);
    EXPECT_EQ("", handledException);
}

} // namespace
