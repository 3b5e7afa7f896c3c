/*
 * Lays out the error window: a 60-pixel dark band holding the icon and the heading, with a
 * wrapped, centred message label filling the rest. Its static entry points let the critical-error
 * report fill that label and show the window modally, or pass on an uncaught exception's text.
 */
#include "TFMessageError.h"

#include "TFFormPadrao.h"
#include "TPlatCriticalReport.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUIPanel.h"

namespace programa {

TFMessageError::TFMessageError()
{
    TRACE_0();
    SetBorder(BORDER_SINGLE);
    SetClientSize(500, 200);
    SetColor(RGB(0xFF, 0xFF, 0xFF));

    Rectangle1 = new TUIPanel(Client);
    Rectangle1->Align = UI_ALIGN_TOP;
    Rectangle1->Height = 60;
    Rectangle1->Color = RGB(0x3D, 0x00, 0x00);

    Image1 = new TUIImage(Rectangle1);
    Image1->SetBounds(10, 10, 40, 40);
    Image1->Picture.LoadFromResource("ALERTA");

    Label1 = new TUILabel(Rectangle1);
    Label1->Align = UI_ALIGN_CLIENT;
    Label1->Font.Set("Arial", 22, false);
    Label1->Color = RGB(0xFF, 0xFF, 0xFF);
    Label1->Centered = true;
    Label1->VerticalCentered = true;
    Label1->SetCaption("Falha no Sistema");

    // Takes whatever space the band leaves, inside a 10-pixel margin on every side; ShowReport
    // writes each message here, replacing the last one.
    lInfoError = new TUILabel(Client);
    lInfoError->Align = UI_ALIGN_CLIENT;
    lInfoError->Margins = {10, 10, 10, 10};
    lInfoError->Font.Set("Arial", 14, false);
    lInfoError->Color = RGB(0x77, 0x77, 0x77);
    lInfoError->Centered = true;
    lInfoError->WordWrap = true;
    lInfoError->VerticalCentered = true;

    // Uses the same title as the program's other windows, even though this form derives directly
    // from TUIForm rather than TFFormPadrao.
    SetCaption(TFFormPadrao::WindowTitle());
    CenterOnScreen();
}

TFMessageError::~TFMessageError()
{
    TRACE_0();
    Destroy();
}

void TFMessageError::ShowReport(void *owner, const char *message)
{
    TFMessageError *form = static_cast<TFMessageError *>(owner);
    // A null owner shows nothing and returns without any sign of failure.
    if (!form)
        return;
    form->lInfoError->SetCaption(message);
    // Modal: this returns only after the user closes the window, so the report's caller waits
    // here.
    form->ShowModal();
}

void TFMessageError::ExceptionHook(const char *exceptionText)
{
    TPlatCriticalReport::Report(exceptionText, nullptr, 0);
}

} // namespace programa
