#pragma once
#include "TUIPanel.h"

class TUILabel;

namespace atualizador {

// A button of the updater's window: a filled box with its text centred on it. A disabled
// button is drawn grey and takes no clicks.
class TFMainButton : public TUIPanel {
public:
    TUILabel *Label;

    TFMainButton(TUIControl *parent, const char *text);
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled; }
    const char *Text() const;

protected:
    bool TakesMouse() const override;

private:
    bool enabled;
};

} // namespace atualizador
