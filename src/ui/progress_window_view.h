#pragma once

#include "app/window_view.h"

#include <memory>

namespace strido {

class ShellWindow;
class StridoRunUploadWindowController;

// The progress window from its description, its controls wired to the controller's actions.
std::unique_ptr<WindowView> makeProgressWindowView(ShellWindow& shell, StridoRunUploadWindowController& controller);

}  // namespace strido
