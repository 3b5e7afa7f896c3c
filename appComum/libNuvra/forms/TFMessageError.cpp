/*
 * Builds the system-failure window. A fixed-size white form gets a dark top band holding a warning
 * image and a large centred heading. Below the band sits a message label that the constructor
 * leaves empty, for the caller to fill. The form's caption is whatever rot_GetTitleVersion
 * returns, and the form is centred on screen before it is shown.
 */
#include "TFMessageError.h"

#include "PlatRotinas.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUIPanel.h"

TFMessageError::TFMessageError()
{
    TRACE_0();
    SetBorder(BORDER_SINGLE);
    SetClientSize(494, 171);
    SetColor(RGB(0xFF, 0xFF, 0xFF));

    Panel1 = new TUIPanel(Client);
    Panel1->Align = UI_ALIGN_TOP;
    Panel1->Height = 60;
    Panel1->Color = RGB(0x3D, 0x00, 0x00);

    Image1 = new TUIImage(Panel1);
    Image1->SetBounds(10, 11, 40, 38);
    Image1->Picture.LoadFromResource("ALERTA");

    Label1 = new TUILabel(Panel1);
    Label1->Align = UI_ALIGN_CLIENT;
    Label1->Font.Set("Arial", 27, false);
    Label1->Color = RGB(0xFF, 0xFF, 0xFF);
    Label1->Centered = true;
    Label1->VerticalCentered = true;
    Label1->SetCaption("Falha no Sistema");

    // lInfoError takes the space under the 60-pixel band and centres its text both ways, wrapping
    // long lines.
    lInfoError = new TUILabel(Client);
    lInfoError->Align = UI_ALIGN_CLIENT;
    lInfoError->Font.Set("Arial", 16, false);
    lInfoError->Color = RGB(0x4F, 0x4F, 0x4F);
    lInfoError->Centered = true;
    lInfoError->WordWrap = true;
    lInfoError->VerticalCentered = true;

    SetCaption(rot_GetTitleVersion());
    CenterOnScreen();
}

TFMessageError::~TFMessageError()
{
    TRACE_0();
    Destroy();
}
