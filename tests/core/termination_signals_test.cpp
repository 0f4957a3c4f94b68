#include "core/termination_signals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace strido {
namespace {

// In a child of its own: the first signal only waits on the pipe, readable for the main loop, with its
// number; the second ends the program at once with 128 + its number. A child that gets anything else
// wrong exits with 1.
void firstThenSecond(int first, int second) {
    const int fd = TerminationSignals::install();
    if (fd < 0 || TerminationSignals::install() != fd) ::_exit(1);
    if (TerminationSignals::take() != 0 || TerminationSignals::received() != 0) ::_exit(1);
    ::raise(first);
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 0) != 1) ::_exit(1);
    if (TerminationSignals::take() != first || TerminationSignals::received() != first) ::_exit(1);
    if (TerminationSignals::take() != 0) ::_exit(1);
    ::raise(second);
    ::_exit(0);
}

TEST(TerminationSignalsDeathTest, TheFirstSignalReachesTheLoopAndTheSecondEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int first;
        int second;
    } rows[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGHUP}, {SIGHUP, SIGTERM}, {SIGINT, SIGHUP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.second));
        EXPECT_EXIT(firstThenSecond(row.first, row.second), ::testing::ExitedWithCode(128 + row.second), "");
    }
}

}  // namespace
}  // namespace strido
