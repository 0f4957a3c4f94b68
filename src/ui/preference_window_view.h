#pragma once

#include "app/window_view.h"

#include <memory>

namespace strido {

class ShellWindow;
class StridoRunPreferenceWindowController;

// The preference window from its description, its controls wired to the controller's actions.
std::unique_ptr<WindowView> makePreferenceWindowView(ShellWindow& shell, StridoRunPreferenceWindowController& controller);

}  // namespace strido
