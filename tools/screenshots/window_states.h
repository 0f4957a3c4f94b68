#pragma once

#include "app/window_request.h"

#include <functional>
#include <string>
#include <vector>

namespace strido {

class StridoRunAppDelegate;

// One state of a window after the login: the window to open by a hand-over, and what brings it into
// the state, driven through its controller where the state is reachable without a watch or a service.
struct WindowState {
    std::string file;
    WindowRequest window;
    std::function<void(StridoRunAppDelegate&)> apply;
};

// The sync, progress (every mode) and preference windows in their main states, and each alert.
const std::vector<WindowState>& windowStates();

}  // namespace strido
