#pragma once

#include "app/window_request.h"
#include "app/window_view.h"

#include <memory>

namespace strido {

class StridoRunLogingWindowController;

// The window system side of the application: makes a controller's window from its description and
// wires the window's actions to the controller.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual std::unique_ptr<WindowView> loadLoginWindow(StridoRunLogingWindowController& controller) = 0;
    // The workflow has reached a window this program does not hold: the hand-over ends here and the
    // current window stays on screen.
    virtual void handOverReached(const WindowRequest& next) = 0;
    // Ends the application; called from the main loop, never from inside a window's own event.
    virtual void terminate() = 0;
};

}  // namespace strido
