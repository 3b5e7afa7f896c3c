#pragma once
#include "TUIForm.h"

class TUIImage;
class TUILabel;
class TUIPanel;

// The provider libraries' system-failure window: a dark red band with a warning icon and
// "Falha no Sistema" above the message. The critical-error report fills lInfoError and shows
// it modally.
class TFMessageError : public TUIForm {
public:
    TUIPanel *Panel1;
    TUIImage *Image1;
    TUILabel *Label1;
    TUILabel *lInfoError;

    TFMessageError();
    ~TFMessageError() override;
};
