#pragma once

#include "app/preference_view.h"
#include "cli/console_window.h"

namespace strido {

// The preference window on the command line: its alerts and the addresses it opens.
class ConsolePreferenceView : public ConsoleWindow<PreferenceView> {
public:
    using ConsoleWindow::ConsoleWindow;

    void setButtonImages(Button, const ButtonImages&) override {}
};

}  // namespace strido
