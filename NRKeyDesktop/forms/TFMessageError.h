#pragma once
#include "TUIForm.h"

class TUIImage;
class TUILabel;
class TUIPanel;

namespace programa {

// The programs' error window (the provider libraries have their own): a dark red band with
// a warning icon and "Falha no Sistema", the message below. Created once at program start;
// the critical-error report fills lInfoError and shows it modally (ShowReport, registered
// with TPlatCriticalReport::SetErrorWindow).
class TFMessageError : public TUIForm {
public:
    TUIPanel *Rectangle1;
    TUIImage *Image1;
    TUILabel *Label1;
    TUILabel *lInfoError;

    TFMessageError();
    ~TFMessageError() override;

    // The report's window: owner is the program's TFMessageError.
    static void ShowReport(void *owner, const char *message);
    // The programs' handler of exceptions nothing else caught: the report without its log
    // record, with no function and line 0.
    static void ExceptionHook(const char *exceptionText);
};

} // namespace programa
