#pragma once

#include "app/window_view.h"

#include <memory>

namespace strido {

class ShellWindow;
class StridoRunSyncWindowController;

// The sync window from its description, its controls wired to the controller's actions.
std::unique_ptr<WindowView> makeSyncWindowView(ShellWindow& shell, StridoRunSyncWindowController& controller);

}  // namespace strido
