#pragma once

#include "core/main_loop.h"
#include "core/task_queue.h"

#include <atomic>
#include <thread>

namespace strido {

// The real main loop of the command-line program and of most tests: wall-clock timers, posted tasks
// run in order. The thread that constructs it is its main thread.
class EventLoop : public MainLoop {
public:
    EventLoop();
    ~EventLoop() override { close(); }

    TimerHandle schedule(double seconds, Task fn) override;
    void cancel(TimerHandle handle) override;
    double now() const override;

    // Runs until stop() is called.
    void run();
    // Runs for the given wall time, then returns.
    void runFor(double seconds);
    // Runs until the predicate holds (checked after every task or timer, and at least every 50 ms) or
    // the time runs out; returns the predicate's last value.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    void stop();

    bool isMainThread() const;

protected:
    void enqueue(Task fn) override;

private:
    // Runs everything that is due now; returns whether anything ran.
    bool runOnce();

    TaskQueue queue_;
    std::atomic<bool> stopped_{false};
    std::thread::id mainThread_;
};

}  // namespace strido
