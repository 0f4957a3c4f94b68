#pragma once

#include "core/life_token.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace strido {

class MainLoop;

// How a background thread reaches a main loop that may be destroyed before the thread ends: post()
// checks the loop's life under its lock, so a task is either queued on a living loop or dropped, never
// handed to a loop that is gone. Threads keep this, never a MainLoop pointer. Copyable; a default one
// reaches no loop.
class LoopHandle {
public:
    LoopHandle() = default;

    // True when the task was queued; false (and the task is destroyed at once) once the loop is gone.
    bool post(std::function<void()> fn) const;
    bool alive() const { return life_.alive(); }

private:
    friend class MainLoop;
    // Queues the result of an errand (MainLoop::runInBackground) and counts the errand as ended.
    void endErrand(std::function<void()> fn) const;

    LoopHandle(MainLoop* loop, LifeWatch life) : loop_(loop), life_(std::move(life)) {}

    MainLoop* loop_ = nullptr;
    LifeWatch life_;
};

// The one thread that runs managers, timers and delegate callbacks. Background work (serial read loops,
// the network thread, device monitors) only hands results to it. Every manager, port, source and
// request is given the loop it runs on (MainLoop&) when it is made; only a program's main() and test
// fixtures choose one.
//
// Writing a loop (the plain EventLoop, the tests' VirtualClockLoop, a toolkit's adapter) takes four
// things:
//   - enqueue(fn): queue a task from any thread and wake the main thread; run queued tasks in order.
//   - schedule/cancel/now: one-shot timers on the main thread, on the loop's own clock.
//   - call close() first thing in the destructor: it waits for a post in progress on another thread and
//     makes every later one fail, so nothing is queued while the loop's members go away.
//   - destroy the tasks it will never run when it goes (dropping its queue does that): a background
//     thread blocked in a BlockingHandOver learns this way that its task will not run.
class MainLoop {
public:
    using Task = std::function<void()>;
    using TimerHandle = std::uint64_t;

    virtual ~MainLoop() { close(); }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs fn on the main thread soon. From the main thread, or from another thread that knows the loop
    // outlives it; threads that cannot know that post through handle().
    void post(Task fn) { handle().post(std::move(fn)); }
    LoopHandle handle() const { return LoopHandle(const_cast<MainLoop*>(this), life_.watch()); }
    // Main thread only. Work that would hold the main thread up too long (packing, unpacking, asking
    // another program) runs on a thread of its own; the task it returns then runs on this loop, if the
    // loop is still there. The loop knows how many such errands are under way.
    void runInBackground(std::function<Task()> work);

    // Main thread only. A one-shot timer; handles are never 0, so 0 can stand for "no timer".
    virtual TimerHandle schedule(double seconds, Task fn) = 0;
    // Main thread only. Cancelling an unknown, fired or already cancelled handle does nothing.
    virtual void cancel(TimerHandle handle) = 0;
    // Seconds on a monotonic clock (virtual in tests).
    virtual double now() const = 0;

protected:
    MainLoop() = default;

    // Queues fn and wakes the main thread. Called with the loop's life held, from any thread.
    virtual void enqueue(Task fn) = 0;
    // Ends the loop's life for every handle; see above. Safe to call twice.
    void close() { life_.end(); }
    // Errands whose result has not been queued yet.
    int errandsUnderWay() const { return errands_.load(); }

private:
    friend class LoopHandle;
    LifeToken life_;
    std::atomic<int> errands_{0};
};

inline bool LoopHandle::post(std::function<void()> fn) const {
    return life_.whileAlive([&] { loop_->enqueue(std::move(fn)); });
}

// The result is queued before the count drops, so a loop that sees no errand under way finds every
// result in its queue.
inline void LoopHandle::endErrand(std::function<void()> fn) const {
    life_.whileAlive([&] {
        loop_->enqueue(std::move(fn));
        --loop_->errands_;
    });
}

}  // namespace strido
