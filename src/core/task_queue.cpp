/*
 * Holds posted tasks in a deque and timers in two maps kept in step. timers_ is keyed by (due,
 * handle) to keep timers in order, and dueByHandle_ maps each handle to its due time so a cancel
 * can rebuild the key. One mutex guards everything, and waits on posted_ end when a task arrives
 * or wake() is called. Tasks are handed out and run outside the lock, so a task may post or
 * schedule more work.
 */
#include "core/task_queue.h"

#include <chrono>

namespace strido {

void TaskQueue::push(MainLoop::Task fn) {
    // Notifying under the lock: the main thread cannot take the task, run it and let the loop go away
    // while this thread still has to touch the condition variable.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    posted_.notify_all();
}

int TaskQueue::drainPosted() {
    // Each task is taken under a lock of its own, so a task posted by a running one also runs
    // before this returns. If A posts B, the result is 2.
    int ran = 0;
    for (;;) {
        MainLoop::Task fn;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        }
        fn();
        ++ran;
    }
}

bool TaskQueue::waitForPost(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    // A negative timeout is treated as zero: the wait only checks the condition once.
    const auto limit = std::chrono::duration<double>(timeoutSeconds < 0 ? 0 : timeoutSeconds);
    // woken_ lets wake() end a wait that has no task, so the loop can work out its next deadline
    // again. The flag is cleared so that one wake ends only one wait.
    const bool got = posted_.wait_for(lock, limit, [this] { return !tasks_.empty() || woken_; });
    woken_ = false;
    return got;
}

void TaskQueue::wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    posted_.notify_all();
}

MainLoop::TimerHandle TaskQueue::addTimer(double due, MainLoop::Task fn) {
    MainLoop::TimerHandle handle;
    {
        std::lock_guard lock(mutex_);
        handle = nextHandle_++;
        // The handle breaks ties between timers due at the same time. Timers 3 and 4, both due at
        // 5.0, fire 3 first.
        timers_.emplace(TimerKey{due, handle}, std::move(fn));
        dueByHandle_.emplace(handle, due);
    }
    // wake() takes the same non-recursive mutex itself, so it must run after the block has
    // released the lock.
    wake();
    return handle;
}

void TaskQueue::cancelTimer(MainLoop::TimerHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = dueByHandle_.find(handle);
    // A handle that is unknown, already fired or already cancelled is not in dueByHandle_, so it
    // is ignored.
    if (found == dueByHandle_.end()) return;
    timers_.erase(TimerKey{found->second, handle});
    dueByHandle_.erase(found);
}

double TaskQueue::nextDue() const {
    std::lock_guard lock(mutex_);
    return timers_.empty() ? -1.0 : timers_.begin()->first.first;
}

bool TaskQueue::popDue(double at, MainLoop::Task& fn, double& due) {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return false;
    const auto first = timers_.begin();
    if (first->first.first > at) return false;
    fn = std::move(first->second);
    due = first->first.first;
    dueByHandle_.erase(first->first.second);
    timers_.erase(first);
    return true;
}

}  // namespace strido
