/*
 * Tests BlockingHandOver, which lets a worker thread run a task on an EventLoop's main thread and
 * block until it ends, returning Ran, Failed or Stopped. It also tests the LoopHandle and
 * LifeToken that the hand-over uses. Each test starts runAndWait on an async thread and drives the
 * loop from the test thread, because the task runs only while the loop runs. Stopping the
 * hand-over or destroying the loop releases a waiting caller with Stopped.
 */
#include "core/blocking_hand_over.h"
#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace strido {
namespace {

using Result = BlockingHandOver::Result;

// Runs runAndWait on a thread of its own; the result arrives through the future.
std::future<Result> handOverFromThread(BlockingHandOver& handOver, MainLoop::Task task) {
    // The hand-over is captured by reference, so it must outlive the future; each test keeps it in
    // scope until get() returns.
    return std::async(std::launch::async, [&handOver, task = std::move(task)] { return handOver.runAndWait(task); });
}

// A zero-second wait only polls for readiness, so runUntil can use it as its condition without
// blocking the loop.
bool finishes(std::future<Result>& result, double seconds = 5.0) {
    return result.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

TEST(BlockingHandOver, RunsTheTaskOnTheMainThreadAndReturnsAfterIt) {
    EventLoop loop;
    BlockingHandOver handOver(loop.handle());
    bool ranOnMain = false;
    auto result = handOverFromThread(handOver, [&] { ranOnMain = loop.isMainThread(); });
    ASSERT_TRUE(loop.runUntil([&] { return finishes(result, 0); }, 5.0));
    EXPECT_EQ(result.get(), Result::Ran);
    EXPECT_TRUE(ranOnMain);
}

TEST(BlockingHandOver, ATaskThatThrowsReleasesTheCaller) {
    EventLoop loop;
    BlockingHandOver handOver(loop.handle());
    auto result = handOverFromThread(handOver, [] { throw std::runtime_error("task failed"); });
    // The task's exception comes out of runUntil on the main thread, yet the waiting thread is
    // still released, with Failed.
    EXPECT_THROW(loop.runUntil([&] { return finishes(result, 0); }, 5.0), std::runtime_error);
    ASSERT_TRUE(finishes(result));
    EXPECT_EQ(result.get(), Result::Failed);
}

TEST(BlockingHandOver, TheOwnersStopReleasesTheCallerAndTheTaskNeverRuns) {
    EventLoop loop;
    BlockingHandOver handOver(loop.handle());
    std::atomic<bool> ran{false};
    auto result = handOverFromThread(handOver, [&] { ran = true; });
    // The 50 ms check shows that the caller really is blocked while nothing runs the loop, before
    // stop releases it.
    ASSERT_FALSE(finishes(result, 0.05));
    handOver.stop();
    ASSERT_TRUE(finishes(result));
    EXPECT_EQ(result.get(), Result::Stopped);
    loop.runFor(0.02);
    EXPECT_FALSE(ran);
    // Once stopped, runAndWait returns Stopped at once on the calling thread, without the loop.
    EXPECT_EQ(handOver.runAndWait([&] { ran = true; }), Result::Stopped);
}

TEST(BlockingHandOver, ALoopThatGoesAwayReleasesTheCallerAndLaterCallsReturnAtOnce) {
    auto loop = std::make_unique<EventLoop>();
    BlockingHandOver handOver(loop->handle());
    auto waiting = handOverFromThread(handOver, [] { FAIL() << "ran on a loop that was destroyed"; });
    ASSERT_FALSE(finishes(waiting, 0.05));
    loop.reset();
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), Result::Stopped);
    auto later = handOverFromThread(handOver, [] {});
    ASSERT_TRUE(finishes(later));
    EXPECT_EQ(later.get(), Result::Stopped);
}

TEST(LoopHandle, PostsReachALivingLoopAndAreRefusedOnceItIsGone) {
    auto loop = std::make_unique<EventLoop>();
    const LoopHandle handle = loop->handle();
    bool ran = false;
    EXPECT_TRUE(std::async(std::launch::async, [&] { return handle.post([&] { ran = true; }); }).get());
    loop->runFor(0.01);
    EXPECT_TRUE(ran);
    loop.reset();
    EXPECT_FALSE(handle.alive());
    auto kept = std::make_shared<int>(0);
    EXPECT_FALSE(handle.post([kept] {}));
    // The use count shows that the refused task was destroyed at once, not held. A
    // default-constructed LoopHandle refuses every post.
    EXPECT_EQ(kept.use_count(), 1) << "a refused task must be dropped, not kept";
    EXPECT_FALSE(LoopHandle{}.post([] {}));
}

TEST(LifeToken, EndAndRenewTurnEarlierWatchesOffAndEndWaitsForACallInProgress) {
    auto token = std::make_unique<LifeToken>();
    const LifeWatch first = token->watch();
    token->renew();
    const LifeWatch second = token->watch();
    EXPECT_FALSE(first.alive());
    EXPECT_TRUE(second.alive());
    // whileAlive on a dead watch returns false and never calls its function.
    EXPECT_FALSE(first.whileAlive([] { FAIL(); }));

    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> callReturned{false};
    std::thread caller([&] {
        second.whileAlive([&] {
            entered.set_value();
            release.get_future().wait();
            callReturned = true;
        });
    });
    entered.get_future().wait();
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        token.reset();
        ended = true;
    });
    // The 30 ms pause gives the ender time to finish if ending did not wait. ended staying false
    // shows that reset blocks until the guarded call returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ended) << "the life ended while a guarded call was still running";
    release.set_value();
    caller.join();
    ender.join();
    EXPECT_TRUE(callReturned);
    EXPECT_FALSE(second.alive());
}

}  // namespace
}  // namespace strido
