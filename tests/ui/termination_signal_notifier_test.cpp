// Unix signals reaching the Qt main loop, as a logout or shutdown sends them to the desktop program.
#include "ui/termination_signal_notifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

namespace strido {
namespace {

constexpr int kReachedTheLoop = 3;
constexpr int kWrong = 4;

// In a child of its own: the handler must run from the main loop, on its thread, with the signal's
// number, and the signal must not end the program by itself.
void signalReachesTheLoop(int signal) {
    TerminationSignalNotifier notifier([signal](int received) {
        const bool mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ::_exit(received == signal && mainThread ? kReachedTheLoop : kWrong);
    });
    ::raise(signal);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ::_exit(kWrong);
}

TEST(TerminationSignalNotifierDeathTest, EachTerminationSignalReachesTheMainLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(signalReachesTheLoop(signal), ::testing::ExitedWithCode(kReachedTheLoop), "");
    }
}

}  // namespace
}  // namespace strido
