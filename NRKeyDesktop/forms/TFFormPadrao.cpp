/*
 * Sets the base window's single border, 640 x 480 client size, shared title and centred position,
 * and builds that title once per process.
 */
#include "TFFormPadrao.h"

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TPlatTrace.h"

TFFormPadrao::TFFormPadrao()
{
    TRACE_0();
    SetBorder(BORDER_SINGLE);
    SetClientSize(640, 480);
    SetCaption(WindowTitle());
    CenterOnScreen();
}

TFFormPadrao::~TFFormPadrao()
{
    TRACE_0();
    Destroy();
}

const char *TFFormPadrao::WindowTitle()
{
    // A function-local static, so the title is built on the first call and every later call gets
    // the same pointer.
    static const std::string title = std::string(APP_NOME_SHOW) + " - " + rot_GetOwnVersion();
    return title.c_str();
}
