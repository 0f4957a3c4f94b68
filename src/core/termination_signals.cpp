/*
 * Turns the first termination signal into one byte on a non-blocking pipe and records its number.
 * install sets up the pipe and the handlers, take reads the byte on the main loop, and received
 * reports the first signal. The pipe ends are file-scope values set only by install.
 */
#include "core/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace strido {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> first{0};
int readEnd = -1;
int writeEnd = -1;

extern "C" void onTerminationSignal(int number) {
    int none = 0;
    // Only async-signal-safe calls here.
    if (!first.compare_exchange_strong(none, number) || writeEnd < 0) ::_exit(128 + number);
    const unsigned char byte = static_cast<unsigned char>(number);
    // errno is saved because write may change it under the code the signal interrupted.
    const int saved = errno;
    if (::write(writeEnd, &byte, 1) != 1) ::_exit(128 + number);
    errno = saved;
}

}  // namespace

int TerminationSignals::install() {
    if (readEnd >= 0) return readEnd;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The main loop's waits and the serial read loops go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
    return readEnd;
}

int TerminationSignals::take() {
    unsigned char byte = 0;
    if (readEnd < 0 || ::read(readEnd, &byte, 1) != 1) return 0;
    return byte;
}

int TerminationSignals::received() { return first.load(); }

}  // namespace strido
