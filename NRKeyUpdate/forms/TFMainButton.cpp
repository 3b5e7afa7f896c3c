/*
 * Builds the updater window's button as a panel holding one label that fills it, and keeps the
 * panel's fill colour, its cursor and whether it accepts the mouse in step with a single enabled
 * flag.
 */
#include "TFMainButton.h"

#include "TUILabel.h"

namespace atualizador {

namespace {
const COLORREF COLOR_ENABLED = RGB(0x00, 0x89, 0xD0);
const COLORREF COLOR_DISABLED = RGB(0xB8, 0xB8, 0xB8);
} // namespace

TFMainButton::TFMainButton(TUIControl *parent, const char *text) : TUIPanel(parent), enabled(true)
{
    Color = COLOR_ENABLED;
    Label = new TUILabel(this);
    Label->Align = UI_ALIGN_CLIENT;
    Label->Font.Set("Arial", 16, true);
    Label->Color = RGB(0xFF, 0xFF, 0xFF);
    Label->Centered = true;
    Label->VerticalCentered = true;
    Label->SetCaption(text);
    SetHandCursor();
}

void TFMainButton::SetEnabled(bool value)
{
    // Returns early when the flag is unchanged, so a repeated call neither resets the cursor nor
    // repaints.
    if (enabled == value)
        return;
    enabled = value;
    Color = enabled ? COLOR_ENABLED : COLOR_DISABLED;
    if (enabled)
        SetHandCursor();
    else
        Cursor = nullptr;
    Invalidate();
}

const char *TFMainButton::Text() const
{
    return Label->Caption().c_str();
}

bool TFMainButton::TakesMouse() const
{
    // The flag is tested before the panel is asked, so a disabled button takes no mouse input
    // whatever the panel itself would answer.
    return enabled && TUIPanel::TakesMouse();
}

} // namespace atualizador
