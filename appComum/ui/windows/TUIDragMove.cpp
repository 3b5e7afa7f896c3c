/*
 * Moves a form by the cursor's travel since the press, holding mouse capture so moves outside the
 * form still arrive.
 */
#include "TUIDragMove.h"

#include "TUIForm.h"

TUIDragMove::TUIDragMove() : IsMoving(false)
{
    MouseDownPos.x = MouseDownPos.y = 0;
    FormPosAtDown.x = FormPosAtDown.y = 0;
}

void TUIDragMove::MouseDown(TUIForm *form, POINT screen)
{
    if (IsMoving || !form)
        return;
    MouseDownPos = screen;
    FormPosAtDown.x = form->Left();
    FormPosAtDown.y = form->Top();
    IsMoving = true;
    SetCapture(form->Handle);
}

void TUIDragMove::MouseMove(TUIForm *form, POINT screen)
{
    if (!IsMoving || !form)
        return;
    // Press at (100,50) with the form at (300,200) and the cursor now at (110,45): the form goes
    // to (310,195).
    form->SetPosition(screen.x + FormPosAtDown.x - MouseDownPos.x, screen.y + FormPosAtDown.y - MouseDownPos.y);
}

void TUIDragMove::MouseUp(TUIForm *form)
{
    bool was = IsMoving;
    IsMoving = false;
    if (was && form && GetCapture() == form->Handle)
        ReleaseCapture();
}
