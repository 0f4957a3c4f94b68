#pragma once

#include "core/main_loop.h"

#include <functional>

namespace strido {

class EventLoop;

// The main loop a command runs on, with the one thing a command needs beyond MainLoop: running the
// loop until a step is done. The program runs its EventLoop in real time; a test steps a virtual
// clock, so that a step's time-outs and watchdogs are the loop's own and nothing else's.
class CommandLoop {
public:
    // Runs the loop until `done` holds or `seconds` of the loop's clock have passed; returns whether
    // `done` held.
    using Runner = std::function<bool(const std::function<bool()>& done, double seconds)>;

    CommandLoop(MainLoop& loop, Runner run) : loop_(loop), run_(std::move(run)) {}
    // The program's loop, in real time.
    explicit CommandLoop(EventLoop& loop);

    MainLoop& loop() const { return loop_; }
    double now() const { return loop_.now(); }
    bool runUntil(const std::function<bool()>& done, double seconds) const { return run_(done, seconds); }

private:
    MainLoop& loop_;
    Runner run_;
};

}  // namespace strido
