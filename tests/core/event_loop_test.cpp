/*
 * Tests EventLoop: tasks posted from another thread run on the loop in the order they were posted,
 * timers fire by due time whatever order they were scheduled in, cancelling twice does no harm,
 * and stop ends run from inside a callback.
 */
#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace strido {
namespace {

TEST(EventLoop, PostedTasksRunInOrderOnTheMainThread) {
    EventLoop loop;
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) loop.post([&order, i] { order.push_back(i); });
    });
    worker.join();
    // The test fails unless the condition holds within 5 seconds of running the loop.
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 100; }, 5.0));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(EventLoop, TimersFireByDueTimeAndCancelledOnesNever) {
    EventLoop loop;
    std::vector<std::string> fired;
    loop.schedule(0.06, [&] { fired.push_back("late"); });
    const auto cancelled = loop.schedule(0.03, [&] { fired.push_back("cancelled"); });
    loop.schedule(0.01, [&] { fired.push_back("early"); });
    loop.cancel(cancelled);
    loop.cancel(cancelled);  // twice is harmless
    ASSERT_TRUE(loop.runUntil([&] { return fired.size() == 2; }, 5.0));
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
}

TEST(EventLoop, StopEndsRunFromATimer) {
    EventLoop loop;
    loop.schedule(0.02, [&] { loop.stop(); });
    const double start = loop.now();
    loop.run();
    // The 0.015 bound leaves slack below the 0.02 timer, showing that run did not return before
    // the timer fired.
    EXPECT_GE(loop.now() - start, 0.015);
}

}  // namespace
}  // namespace strido
