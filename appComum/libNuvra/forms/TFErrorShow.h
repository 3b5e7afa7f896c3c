#pragma once
#include "TUIForm.h"

class TUIImage;
class TUILabel;

// The provider libraries' error dialog: a title and a text over the edition's background,
// a close image and, when IsShowOpenInstaller, a button that hands the user to the
// installer (the running updater receives "OPEN_TOINSTALL").
class TFErrorShow : public TUIForm {
public:
    TUIImage *imgFundo;
    TUIImage *bCancelar;
    TUILabel *lTituloError;
    TUILabel *lInfoError;
    TUIImage *bOpenAtualizar;

    // edition: the edition's picture set (outside 1 to 4: set 0).
    explicit TFErrorShow(int edition = 0);
    ~TFErrorShow() override;

    // Shows the form modally; the modal result.
    int AbreForm();
    void bCancelarClick();
    void bOpenAtualizarClick();

    // Sends command to the running updater over the installation's pipe; 1 when it answered.
    static int SendToUpdater(const char *command);

protected:
    void FormShow() override;
};
