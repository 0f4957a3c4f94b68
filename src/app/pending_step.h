#pragma once

#include "core/main_loop.h"

#include <functional>

namespace strido {

// The one next step of a job: a watchdog or a delayed step on the main loop. Arming a step replaces the
// one pending, so a job never has two continuations at once, and a step from an attempt that has ended
// (cancelled, or replaced by the next attempt's) never runs. Goes with its window: the destructor
// cancels what is pending.
class PendingStep {
public:
    explicit PendingStep(MainLoop& loop) : loop_(loop) {}
    ~PendingStep() { cancel(); }
    PendingStep(const PendingStep&) = delete;
    PendingStep& operator=(const PendingStep&) = delete;

    void after(double seconds, std::function<void()> step);
    void cancel();
    bool pending() const { return handle_ != 0; }

private:
    MainLoop& loop_;
    MainLoop::TimerHandle handle_ = 0;
};

}  // namespace strido
