// The Qt adapter of the main loop: what the managers rely on from any loop.
#include "core/blocking_hand_over.h"
#include "ui/qt_main_loop.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace strido {
namespace {

// The worker is joined before waiting, so all three tasks are already queued from the other
// thread; qWaitFor then turns the Qt loop that runs them, and each must see the main thread, in
// posting order.
TEST(QtMainLoopTest, PostsFromAnotherThreadRunOnTheMainThreadInOrder) {
    QtMainLoop loop;
    std::vector<int> order;
    std::vector<bool> onMainThread;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            loop.handle().post([&, i] {
                order.push_back(i);
                onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true, true}));
}

TEST(QtMainLoopTest, TimersFireInDueOrderAndACancelledOneNever) {
    QtMainLoop loop;
    std::vector<const char*> fired;
    const double start = loop.now();
    // Scheduled out of due order (0.08, 0.02, 0.01), so "early" before "late" shows the loop
    // orders by due time and not by call order.
    loop.schedule(0.08, [&] { fired.push_back("late"); });
    const auto cancelled = loop.schedule(0.02, [&] { fired.push_back("cancelled"); });
    loop.schedule(0.01, [&] { fired.push_back("early"); });
    loop.cancel(cancelled);
    // Cancelling the same handle twice must be harmless.
    loop.cancel(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 5000));
    // The extra 50 ms after the second firing lets any stray callback show up as a third entry.
    QTest::qWait(50);
    EXPECT_EQ(fired, (std::vector<const char*>{"early", "late"}));
    // now() counts seconds, and the 0.08 second timer had fired, so at least 0.08 has passed.
    EXPECT_GE(loop.now() - start, 0.08);
}

TEST(QtMainLoopTest, AWaitingBackgroundThreadIsReleasedWhenTheLoopGoesAway) {
    auto loop = std::make_unique<QtMainLoop>();
    BlockingHandOver handOver(loop->handle());
    std::atomic<bool> calling{false};
    std::atomic<bool> ran{false};
    BlockingHandOver::Result result = BlockingHandOver::Result::Ran;
    std::thread worker([&] {
        calling = true;
        result = handOver.runAndWait([&] { ran = true; });
    });
    while (!calling) std::this_thread::yield();
    // The pause after calling turns true gives the worker time to queue its task and start waiting
    // before the loop goes.
    QThread::msleep(50);
    // The loop goes before it ever turned: the queued task is destroyed unrun and the wait ends.
    loop.reset();
    worker.join();
    // Stopped, not Ran, is how the waiting thread learns its task never ran.
    EXPECT_EQ(result, BlockingHandOver::Result::Stopped);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace strido
