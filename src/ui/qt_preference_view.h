#pragma once

#include "app/preference_view.h"
#include "ui/qt_window.h"
#include "ui_StridoRunPreferenceWindowController.h"

namespace strido {

class StridoRunPreferenceWindowController;

// The preference window from its description, its controls wired to the controller's actions.
class QtPreferenceView : public QtWindow<PreferenceView, Ui::StridoRunPreferenceWindowController> {
public:
    QtPreferenceView(ShellWindow& shell, StridoRunPreferenceWindowController& controller);

    void setButtonImages(Button button, const ButtonImages& images) override;
};

}  // namespace strido
