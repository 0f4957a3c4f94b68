#pragma once

namespace strido {

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, `kill`, Ctrl-C, a closed terminal) for a program with a
// main loop. The first one is written to a pipe whose read end the main loop watches, so the program ends
// its job in order from the loop instead of inside the handler. A second one ends the program at once
// with 128 + its number.
class TerminationSignals {
public:
    // Installs the handlers and makes the pipe; later calls return the same read end. -1 when no pipe
    // could be made: the handlers then end the program on the first signal.
    static int install();
    // The signal waiting on the pipe, taken off it; 0 when none waits.
    static int take();
    // The first signal received, or 0.
    static int received();
};

}  // namespace strido
