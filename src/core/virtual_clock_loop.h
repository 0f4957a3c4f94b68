#pragma once

#include "core/main_loop.h"
#include "core/task_queue.h"

#include <functional>

namespace strido {

// A main loop whose clock only moves when a test says so: advance(2.5) fires every timer due within
// the next 2.5 virtual seconds in order, without waiting. Posted tasks still come from real threads
// (a serial read loop, say) and run when the test drains them. An errand (runInBackground) takes no
// virtual time: before its clock moves, the loop waits for every errand's result and runs it, so a
// timer never overtakes work that a faster machine would have finished first.
class VirtualClockLoop : public MainLoop {
public:
    explicit VirtualClockLoop(double start = 1000.0);
    ~VirtualClockLoop() override { close(); }

    TimerHandle schedule(double seconds, Task fn) override;
    void cancel(TimerHandle handle) override;
    double now() const override;

    // Moves the clock forward, firing due timers in order; posted tasks run before each timer.
    void advance(double seconds);
    // Runs the posted tasks now queued (and what they post); returns how many ran.
    int runPending();
    // Runs posted tasks as they arrive, in real time, until the predicate holds or the real time-out
    // passes. Virtual time stands still meanwhile.
    bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds);
    // Runs the posted tasks and moves the clock from one due timer to the next until the predicate holds
    // (checked before every timer) or the given virtual time has passed; nothing waits in real time. The
    // clock stops where the predicate first held, else at the limit; returns the predicate's last value.
    bool stepUntil(const std::function<bool()>& done, double virtualSeconds);

protected:
    void enqueue(Task fn) override;

private:
    // Runs the posted tasks, first waiting in real time (the clock standing still) for the errands
    // under way; false when one is still under way after kErrandPatience.
    bool settleErrands();

    // Only a hung errand takes this long; the test then fails rather than hangs.
    static constexpr double kErrandPatience = 120.0;

    TaskQueue queue_;
    double now_;
};

}  // namespace strido
