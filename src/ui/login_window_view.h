#pragma once

#include "app/window_view.h"

#include <memory>

namespace strido {

class ShellWindow;
class StridoRunLogingWindowController;

// The login window from its description, its controls wired to the controller's actions.
std::unique_ptr<WindowView> makeLoginWindowView(ShellWindow& shell, StridoRunLogingWindowController& controller);

}  // namespace strido
