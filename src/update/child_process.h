#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/main_loop.h"

namespace strido {

// A program started from an argument vector, never through a shell, whose end is noticed on the main
// loop by a short poll, so the loop (and a window on it) keeps running while the program works.
class ChildProcess {
public:
    struct Exit {
        bool exited = false;  // false: ended by a signal
        int code = 0;         // the exit status, or the signal's number
    };
    using ExitHandler = std::function<void(const Exit&)>;

    explicit ChildProcess(MainLoop& loop);
    // Stops watching. A program still running is left to finish: an install half-way must not be cut.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments in argv; onExit runs on the main loop once it has ended.
    // Returns 0, or the errno value that kept it from starting.
    int start(const std::vector<std::string>& argv, ExitHandler onExit);
    bool isRunning() const { return pid_ > 0; }

    // Starts a program in a session of its own that outlives this one and is never waited for. A quiet
    // one writes its output to /dev/null.
    static bool startDetached(const std::vector<std::string>& argv);
    static bool startDetachedQuiet(const std::vector<std::string>& argv);

private:
    void poll();

    MainLoop& loop_;
    pid_t pid_ = 0;
    MainLoop::TimerHandle timer_ = 0;
    ExitHandler onExit_;
};

}  // namespace strido
