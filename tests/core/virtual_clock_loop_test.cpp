#include "core/virtual_clock_loop.h"

#include "core/blocking_hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace strido {
namespace {

TEST(VirtualClockLoop, AdvanceFiresDueTimersInOrderWithoutWaiting) {
    VirtualClockLoop loop;
    std::vector<double> firedAt;
    const double start = loop.now();
    loop.schedule(3.0, [&] { firedAt.push_back(loop.now() - start); });
    loop.schedule(1.5, [&] { firedAt.push_back(loop.now() - start); });
    loop.schedule(7.5, [&] { firedAt.push_back(loop.now() - start); });
    loop.advance(3.0);
    EXPECT_EQ(firedAt, (std::vector<double>{1.5, 3.0}));
    loop.advance(4.4);
    EXPECT_EQ(firedAt.size(), 2u);
    loop.advance(0.1);
    EXPECT_EQ(firedAt, (std::vector<double>{1.5, 3.0, 7.5}));
}

TEST(VirtualClockLoop, TimersArmedByATimerCountFromItsDueTime) {
    VirtualClockLoop loop;
    const double start = loop.now();
    double secondAt = 0;
    loop.schedule(1.0, [&] { loop.schedule(1.0, [&] { secondAt = loop.now() - start; }); });
    loop.advance(5.0);
    EXPECT_DOUBLE_EQ(secondAt, 2.0);
}

TEST(VirtualClockLoop, TimersDueTogetherFireInTheOrderScheduled) {
    VirtualClockLoop loop;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) loop.schedule(1.0, [&order, i] { order.push_back(i); });
    loop.advance(1.0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VirtualClockLoop, ATimerCancelledByAnEarlierOneDoesNotFire) {
    VirtualClockLoop loop;
    bool secondFired = false;
    MainLoop::TimerHandle second = 0;
    loop.schedule(1.0, [&] { loop.cancel(second); });
    second = loop.schedule(2.0, [&] { secondFired = true; });
    loop.advance(3.0);
    EXPECT_FALSE(secondFired);
}

TEST(VirtualClockLoop, BackgroundThreadPostsWhileTimersFire) {
    VirtualClockLoop loop;
    std::atomic<int> posted{0};
    int ran = 0;
    int timersFired = 0;
    for (int i = 1; i <= 50; ++i) loop.schedule(0.1 * i, [&] { ++timersFired; });
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            loop.post([&] { ++ran; });
            ++posted;
        }
        BlockingHandOver handOver(loop.handle());
        handOver.runAndWait([&] { ++ran; });
    });
    while (timersFired < 50) loop.advance(0.05);
    ASSERT_TRUE(loop.runUntil([&] { return ran == 201; }, 5.0));
    worker.join();
    EXPECT_EQ(timersFired, 50);
}

}  // namespace
}  // namespace strido
