/*
 * Implements a test main loop on a TaskQueue with a clock moved by hand. Timers are stored at
 * absolute virtual due times. advance and stepUntil pop them in due order and set now_ to each due
 * time before running it. settleErrands runs before every clock move: it drains posted tasks and
 * waits in real time while errandsUnderWay() is nonzero. runPending and runUntil only run posted
 * tasks and never change now_.
 */
#include "core/virtual_clock_loop.h"

#include <algorithm>
#include <chrono>

namespace strido {

VirtualClockLoop::VirtualClockLoop(double start) : now_(start) {}

void VirtualClockLoop::enqueue(Task fn) { queue_.push(std::move(fn)); }

MainLoop::TimerHandle VirtualClockLoop::schedule(double seconds, Task fn) {
    // The due time is absolute. At now_ 1000, schedule(2.5) is due at 1002.5.
    return queue_.addTimer(now_ + seconds, std::move(fn));
}

void VirtualClockLoop::cancel(TimerHandle handle) { queue_.cancelTimer(handle); }

double VirtualClockLoop::now() const { return now_; }

void VirtualClockLoop::advance(double seconds) {
    const double target = now_ + seconds;
    settleErrands();
    Task fn;
    double due = 0;
    while (queue_.popDue(target, fn, due)) {
        // A timer sees the clock at its own due time, so timers it arms count from there.
        now_ = due;
        fn();
        settleErrands();
    }
    // The clock ends at the target even when no timer was due there.
    now_ = target;
}

bool VirtualClockLoop::settleErrands() {
    using clock = std::chrono::steady_clock;
    const auto limit = clock::now() + std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(kErrandPatience));
    for (;;) {
        queue_.drainPosted();
        if (errandsUnderWay() == 0) {
            // An errand can finish after the first drain but before the count check, posting its
            // result in between. This second drain runs that result before the clock moves.
            queue_.drainPosted();
            return true;
        }
        if (clock::now() >= limit) return false;
        // Waits at most 0.05 real seconds for a post, then checks the count again.
        queue_.waitForPost(0.05);
    }
}

bool VirtualClockLoop::stepUntil(const std::function<bool()>& done, double virtualSeconds) {
    const double limit = now_ + virtualSeconds;
    for (;;) {
        queue_.drainPosted();
        if (done()) return true;
        // If an errand is still under way after kErrandPatience, the clock stops where it is and
        // the result is false.
        if (!settleErrands()) return false;
        if (done()) return true;
        Task fn;
        double due = 0;
        if (!queue_.popDue(limit, fn, due)) break;
        // max keeps the clock from going backward for a timer whose due time has already passed.
        now_ = std::max(now_, due);
        fn();
    }
    now_ = std::max(now_, limit);
    return done();
}

int VirtualClockLoop::runPending() { return queue_.drainPosted(); }

bool VirtualClockLoop::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
    using clock = std::chrono::steady_clock;
    const auto limit = clock::now() + std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(realTimeoutSeconds));
    for (;;) {
        queue_.drainPosted();
        if (done()) return true;
        // The remaining real time, waited out in slices of at most 0.05 s so the predicate is
        // checked again after each post.
        const auto left = std::chrono::duration<double>(limit - clock::now()).count();
        if (left <= 0) return done();
        queue_.waitForPost(std::min(left, 0.05));
    }
}

}  // namespace strido
