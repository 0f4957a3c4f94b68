#include "core/event_loop.h"

#include <algorithm>
#include <chrono>

namespace strido {
namespace {
constexpr double kConditionRecheckSeconds = 0.05;
}

EventLoop::EventLoop() : mainThread_(std::this_thread::get_id()) {}

void EventLoop::enqueue(Task fn) { queue_.push(std::move(fn)); }

MainLoop::TimerHandle EventLoop::schedule(double seconds, Task fn) {
    return queue_.addTimer(now() + seconds, std::move(fn));
}

void EventLoop::cancel(TimerHandle handle) { queue_.cancelTimer(handle); }

double EventLoop::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool EventLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

bool EventLoop::runOnce() {
    bool ran = queue_.drainPosted() > 0;
    Task fn;
    double due = 0;
    // Only timers due before this pass started, so a timer that re-arms itself at 0 s cannot starve posts.
    const double at = now();
    while (queue_.popDue(at, fn, due)) {
        fn();
        ran = true;
        queue_.drainPosted();
    }
    return ran;
}

void EventLoop::run() {
    stopped_ = false;
    while (!stopped_) {
        if (runOnce()) continue;
        const double due = queue_.nextDue();
        queue_.waitForPost(due < 0 ? 0.5 : due - now());
    }
}

void EventLoop::runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

bool EventLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const double limit = now() + timeoutSeconds;
    stopped_ = false;
    while (!stopped_) {
        runOnce();
        if (done()) return true;
        const double left = limit - now();
        if (left <= 0) break;
        // The condition may change without a post (a background thread's flag, the clock itself), so
        // it is looked at again at least every 50 ms.
        const double due = queue_.nextDue();
        const double wait = std::min({left, kConditionRecheckSeconds, due < 0 ? left : due - now()});
        queue_.waitForPost(wait);
    }
    return done();
}

void EventLoop::stop() {
    stopped_ = true;
    queue_.wake();
}

}  // namespace strido
