/*
 * Tests VirtualClockLoop, a main loop whose clock moves only when the test drives it. advance and
 * stepUntil fire due timers in time order, and posts and hand-overs from another thread still get
 * run. Background errands finish before virtual time passes. Timer callbacks read loop.now() to
 * show the virtual moment they ran at.
 */
#include "core/virtual_clock_loop.h"

#include "core/blocking_hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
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
    // A timer due exactly at the new time fires too, and timers fire in due order, not in the
    // order they were scheduled.
    loop.advance(3.0);
    EXPECT_EQ(firedAt, (std::vector<double>{1.5, 3.0}));
    // 3.0 + 4.4 = 7.4, which stops short of the timer due at 7.5.
    loop.advance(4.4);
    EXPECT_EQ(firedAt.size(), 2u);
    loop.advance(0.1);
    EXPECT_EQ(firedAt, (std::vector<double>{1.5, 3.0, 7.5}));
}

TEST(VirtualClockLoop, TimersArmedByATimerCountFromItsDueTime) {
    VirtualClockLoop loop;
    const double start = loop.now();
    double secondAt = 0;
    // The inner timer is due 1.0 after the outer timer's due time, giving 2.0, not 1.0 after the
    // end of the advance at 5.0.
    loop.schedule(1.0, [&] { loop.schedule(1.0, [&] { secondAt = loop.now() - start; }); });
    loop.advance(5.0);
    EXPECT_DOUBLE_EQ(secondAt, 2.0);
}

TEST(VirtualClockLoop, TimersDueTogetherFireInTheOrderScheduled) {
    VirtualClockLoop loop;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) loop.schedule(1.0, [&order, i] { order.push_back(i); });
    loop.advance(1.0);
    // Timers with equal due times run first-scheduled first.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VirtualClockLoop, ATimerCancelledByAnEarlierOneDoesNotFire) {
    VirtualClockLoop loop;
    bool secondFired = false;
    MainLoop::TimerHandle second = 0;
    // The lambda reads `second` by reference, so it sees the handle assigned on the next line
    // before advance runs it.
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
    // The 200 posted tasks plus the one handed over make 201; runUntil returns false if that count
    // is not reached within its 5.0 limit.
    ASSERT_TRUE(loop.runUntil([&] { return ran == 201; }, 5.0));
    worker.join();
    EXPECT_EQ(timersFired, 50);
}

TEST(VirtualClockLoop, StepUntilStopsTheClockWhereTheConditionFirstHolds) {
    VirtualClockLoop loop;
    const double start = loop.now();
    int fired = 0;
    for (int i = 1; i <= 4; ++i) loop.schedule(i, [&] { ++fired; });
    // stepUntil halts at 2.0, the moment the second timer makes the condition true, even though
    // its limit is 10.0.
    EXPECT_TRUE(loop.stepUntil([&] { return fired == 2; }, 10.0));
    EXPECT_DOUBLE_EQ(loop.now() - start, 2.0);
    // A condition that never holds uses the whole 1.5 limit. The clock ends at 3.5, past the timer
    // at 3 and short of the one at 4, and stepUntil returns false.
    EXPECT_FALSE(loop.stepUntil([] { return false; }, 1.5));
    EXPECT_DOUBLE_EQ(loop.now() - start, 3.5);
    EXPECT_EQ(fired, 3);
}

// Work handed to a thread of its own takes no virtual time: however long it takes in real time, its
// result runs before the clock moves on to the next timer, at the moment the work began.
TEST(VirtualClockLoop, AnErrandsResultComesBeforeTheClockMoves) {
    const struct {
        const char* name;
        std::function<void(VirtualClockLoop&, const bool& timerFired)> run;
    } rows[] = {
        {"advance", [](VirtualClockLoop& loop, const bool&) { loop.advance(1.0); }},
        {"stepUntil", [](VirtualClockLoop& loop, const bool& timerFired) {
             EXPECT_TRUE(loop.stepUntil([&] { return timerFired; }, 1.0));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClockLoop loop;
        const double start = loop.now();
        std::vector<std::string> order;
        double resultAt = 0;
        bool timerFired = false;
        std::atomic<bool> release{false};
        loop.schedule(0.5, [&] {
            order.push_back("timer");
            timerFired = true;
        });
        // The errand body runs on another thread and returns a task for the loop to run; resultAt
        // records the virtual time of that task.
        loop.runInBackground([&release, &order, &resultAt, &loop]() -> MainLoop::Task {
            // Held until the test lets go, so the loop gets to its timer first unless it waits.
            while (!release) std::this_thread::yield();
            return [&order, &resultAt, &loop] {
                order.push_back("errand");
                resultAt = loop.now();
            };
        });
        // Lets the errand finish after 50 ms of real time, long after a loop that did not wait
        // would have fired the 0.5 timer.
        std::thread releaser([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        row.run(loop, timerFired);
        releaser.join();
        EXPECT_EQ(order, (std::vector<std::string>{"errand", "timer"}));
        // The result ran at the start time, so the errand took no virtual time.
        EXPECT_DOUBLE_EQ(resultAt, start);
    }
}

}  // namespace
}  // namespace strido
