#pragma once

#include <cstdint>
#include <functional>

namespace strido {

// The one thread that runs managers, timers and delegate callbacks. Background work (serial read
// loops, the network thread, device monitors) only hands results to it through post/postAndWait.
class MainLoop {
public:
    using Task = std::function<void()>;
    using TimerHandle = std::uint64_t;

    virtual ~MainLoop() = default;

    // Runs fn on the main thread soon; callable from any thread.
    virtual void post(Task fn) = 0;
    // Runs fn on the main thread and blocks the calling background thread until it ran.
    // Never call it from the main thread.
    virtual void postAndWait(Task fn) = 0;
    // One-shot timer; handles are never 0, so 0 can stand for "no timer".
    virtual TimerHandle schedule(double seconds, Task fn) = 0;
    // Cancelling an unknown, fired or already cancelled handle does nothing.
    virtual void cancel(TimerHandle handle) = 0;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;

    // The process's main loop, set once at start-up (by the program or a test fixture) before any
    // manager is created; managers and ports that are not handed a loop use this one.
    static MainLoop& current();
    static void setCurrent(MainLoop* loop);
};

}  // namespace strido
