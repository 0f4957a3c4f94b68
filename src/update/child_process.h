#pragma once

#include <cstddef>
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
        std::string errors;   // what it wrote on standard error, when asked for (at most kMaxErrors bytes)
    };
    using ExitHandler = std::function<void(const Exit&)>;
    struct Options {
        // A session of its own, without the terminal, and nothing on standard input: a program that
        // would ask there (pkexec's own password prompt) finds no one to ask and says so.
        bool withoutTerminal = false;
        // Keeps what it writes on standard error for Exit::errors.
        bool keepErrors = false;
    };
    static constexpr std::size_t kMaxErrors = 4096;

    explicit ChildProcess(MainLoop& loop);
    // Stops watching. A program still running is left to finish: an install half-way must not be cut.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments in argv; onExit runs on the main loop once it has ended.
    // Returns 0, or the errno value that kept it from starting.
    int start(const std::vector<std::string>& argv, ExitHandler onExit, Options options);
    int start(const std::vector<std::string>& argv, ExitHandler onExit) { return start(argv, std::move(onExit), Options()); }
    bool isRunning() const { return pid_ > 0; }

    // Starts a program in a session of its own that outlives this one and is never waited for.
    static bool startDetached(const std::vector<std::string>& argv);
    // Runs a short program to its end with its output thrown away: its exit status, or -1 when it
    // could not start or ended by a signal. Only for quick queries; the caller waits.
    static int runQuietly(const std::vector<std::string>& argv);

private:
    void poll();
    void readErrors();

    MainLoop& loop_;
    pid_t pid_ = 0;
    int errorsFd_ = -1;
    std::string errors_;
    MainLoop::TimerHandle timer_ = 0;
    ExitHandler onExit_;
};

}  // namespace strido
