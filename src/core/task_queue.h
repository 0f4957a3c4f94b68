#pragma once

#include "core/main_loop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace strido {

// The bookkeeping both loop kinds share: a thread-safe queue of posted tasks and a table of timers
// ordered by due time, then by creation, so timers due at the same moment fire in the order scheduled.
class TaskQueue {
public:
    void push(MainLoop::Task fn);
    // Runs every task posted so far (and those they post in turn); returns how many ran.
    int drainPosted();
    // Blocks until a task is posted or the deadline (steady seconds) passes; false on time-out.
    bool waitForPost(double timeoutSeconds);
    void wake();

    MainLoop::TimerHandle addTimer(double due, MainLoop::Task fn);
    void cancelTimer(MainLoop::TimerHandle handle);
    // Earliest due time, or a negative value when no timer is pending.
    double nextDue() const;
    // Removes and returns the earliest timer, with its due time, if it is due at or before `at`.
    bool popDue(double at, MainLoop::Task& fn, double& due);

private:
    using TimerKey = std::pair<double, MainLoop::TimerHandle>;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<MainLoop::Task> tasks_;
    bool woken_ = false;
    std::map<TimerKey, MainLoop::Task> timers_;
    std::map<MainLoop::TimerHandle, double> dueByHandle_;
    MainLoop::TimerHandle nextHandle_ = 1;
};

}  // namespace strido
