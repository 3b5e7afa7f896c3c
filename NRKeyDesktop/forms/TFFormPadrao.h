#pragma once
#include <string>

#include "TUIForm.h"

// The programs' base form: single border with the system menu only, 640 x 480, centred,
// and the title every window of the process shares.
class TFFormPadrao : public TUIForm {
public:
    TFFormPadrao();
    ~TFFormPadrao() override;

    // APP_NOME_SHOW + " - " + the program's file version; built on first use and kept for
    // the life of the process.
    static const char *WindowTitle();
};
