#pragma once

#include "app/alert.h"
#include "app/window_view.h"
#include "core/life_token.h"
#include "core/main_loop.h"

#include <functional>
#include <memory>
#include <utility>

namespace strido {

// Errors: controllers take the lower layers' result codes and show them as the window's alerts and
// messages, texts from the strings tables; nothing in this layer returns a failure to its caller.
//
// What the application delegate holds of the window on screen.
class WindowController {
public:
    virtual ~WindowController() = default;
    // Shows the window, setting it up on the first call.
    virtual void showWindow() = 0;
    virtual WindowView& window() const = 0;
};

// Delayed steps and alert answers of one window: each runs only while the window still exists, so a
// timer or an alert that outlives its window does nothing.
class WindowSteps {
public:
    WindowSteps(MainLoop& loop, LifeWatch life) : loop_(loop), life_(std::move(life)) {}

    MainLoop::TimerHandle after(double seconds, std::function<void()> step) const {
        return loop_.schedule(seconds, [life = life_, step = std::move(step)] {
            if (life.alive()) step();
        });
    }
    AlertHandler guarded(std::function<void(int)> handler) const {
        return [life = life_, handler = std::move(handler)](int returnCode) {
            if (life.alive()) handler(returnCode);
        };
    }

private:
    MainLoop& loop_;
    LifeWatch life_;
};

}  // namespace strido
