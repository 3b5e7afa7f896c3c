#pragma once
#include <windows.h>

class TUIForm;

// Dragging a form by a part of it that is no control (a borderless form's background, a
// header picture): the press records where the cursor and the form were, every move puts
// the form at the recorded place plus the cursor's travel, release or leaving ends it.
// The form holds the mouse capture while dragging, so a fast move outside it still follows.
class TUIDragMove {
public:
    bool IsMoving;
    POINT MouseDownPos;  // cursor, screen coordinates, when the drag began
    POINT FormPosAtDown; // the form's left and top when the drag began

    TUIDragMove();
    void MouseDown(TUIForm *form, POINT screen);
    void MouseMove(TUIForm *form, POINT screen);
    void MouseUp(TUIForm *form);
};
