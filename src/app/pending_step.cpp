/*
 * Wraps one main-loop timer handle; zero means none is pending.
 */
#include "app/pending_step.h"

#include <utility>

namespace strido {

void PendingStep::after(double seconds, std::function<void()> step) {
    cancel();
    handle_ = loop_.schedule(seconds, [this, step = std::move(step)] {
        // Cleared first, so a step that arms another does not cancel its own running timer.
        handle_ = 0;
        step();
    });
}

void PendingStep::cancel() {
    if (handle_ != 0) loop_.cancel(handle_);
    handle_ = 0;
}

}  // namespace strido
