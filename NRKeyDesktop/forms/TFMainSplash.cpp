/*
 * Builds a borderless 700 x 470 splash filled by the edition's picture. Once the window is shown,
 * a two-second timer runs OnPrepareForm while the splash is still visible, then closes it.
 */
#include "TFMainSplash.h"

#include "AppEdition.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUITimer.h"

namespace {
// imgListSplash: the per-edition pictures, indexed by APP_COD_CLIENTE.
const char *const imgListSplash[] = {"SPLASH_0", "SPLASH_1", "SPLASH_2", "SPLASH_3", "SPLASH_4"};
// The number of names in imgListSplash, so PictureFor's bound follows the list: five names give 5,
// and valid codes are 0 to 4.
const int SPLASH_COUNT = (int)(sizeof imgListSplash / sizeof imgListSplash[0]);
} // namespace

TFMainSplash::TFMainSplash()
{
    TRACE_0();
    LOG_INFO("FormCreate\n");
    SetBorder(BORDER_NONE);
    SetClientSize(700, 470);
    imgSplash = new TUIImage(Client);
    imgSplash->Align = UI_ALIGN_CLIENT;
    imgSplash->HitTest = false;
    imgSplash->Picture.LoadFromResource(PictureFor(appEdition.APP_COD_CLIENTE));
    tOpen = new TUITimer(this);
    tOpen->OnTimer = [this] { tOpenTimer(); };
    CenterOnScreen();
}

TFMainSplash::~TFMainSplash()
{
    TRACE_0();
    Destroy();
    delete tOpen;
}

int TFMainSplash::PictureCount()
{
    return SPLASH_COUNT;
}

const char *TFMainSplash::PictureFor(int codCliente)
{
    // Any code outside that range, negatives included, falls back to the default resource: 7 or -1
    // gives "SPLASH".
    if (codCliente >= 0 && codCliente < SPLASH_COUNT)
        return imgListSplash[codCliente];
    return "SPLASH";
}

void TFMainSplash::FormShow()
{
    TRACE_0();
    tOpen->SetInterval(2000);
    tOpen->SetEnabled(true);
}

void TFMainSplash::tOpenTimer()
{
    TRACE_0();
    // Disabled before the callback so the timer fires only once, even while OnPrepareForm takes
    // longer than the interval.
    tOpen->SetEnabled(false);
    if (OnPrepareForm)
        OnPrepareForm();
    Close();
}

void TFMainSplash::FormDestroy()
{
    TRACE_0();
    LOG_INFO("FormDestroy\n");
}
