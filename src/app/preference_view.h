#pragma once

#include "app/window_view.h"

namespace strido {

// The preference window as its controller sees it: its three picture buttons.
class PreferenceView : public WindowView {
public:
    enum class Button { CheckTool, CheckFirmware, Back };

    virtual void setButtonImages(Button button, const ButtonImages& images) = 0;
};

}  // namespace strido
