#pragma once
#include <functional>

#include "TFFormPadrao.h"

class TUIImage;
class TUITimer;

// The desktop's splash: shown modally by the main window's constructor; two seconds after it
// appears it runs the main window's preparation (OnPrepareForm) while still visible, then
// closes.
class TFMainSplash : public TFFormPadrao {
public:
    TUIImage *imgSplash;
    TUITimer *tOpen;
    // The main window's PrepareForm.
    std::function<void()> OnPrepareForm;

    TFMainSplash();
    ~TFMainSplash() override;

    void tOpenTimer();
    // The picture for an edition: its own when the edition number indexes the list of
    // per-edition pictures, else the default ("SPLASH").
    static const char *PictureFor(int codCliente);
    // How many per-edition pictures there are.
    static int PictureCount();

protected:
    void FormShow() override;
    void FormDestroy() override;
};
