#include "cli/interruption.h"

#include <csignal>
#include <unistd.h>

#include <atomic>

namespace strido {
namespace {

std::atomic<int> received{0};

extern "C" void onSignal(int number) {
    int none = 0;
    // Only async-signal-safe calls here: a second signal ends the program without running anything else.
    if (!received.compare_exchange_strong(none, number)) ::_exit(128 + number);
}

}  // namespace

void Interruption::install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Writes to the watch and the read loop's waits go on as if nothing happened; the commands look
    // at the flag between exchanges.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

int Interruption::signal() { return received.load(); }

int Interruption::exitStatus() { return 128 + signal(); }

}  // namespace strido
