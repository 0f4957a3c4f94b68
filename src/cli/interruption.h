#pragma once

namespace strido {

// SIGINT, SIGTERM and SIGHUP (the terminal closed) for the command line. The first signal is only noted: a command in the middle of
// a watch job finishes the exchange in flight, lets the watch leave its boot loader where that is
// safe, restores the port and exits with 128 + the signal. A second signal ends the program at once.
class Interruption {
public:
    // Installs the handlers; call once at start-up.
    static void install();
    // The first signal received, or 0.
    static int signal();
    static bool requested() { return signal() != 0; }
    // 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    static int exitStatus();
};

}  // namespace strido
