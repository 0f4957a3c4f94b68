#include "fake_login_manager.h"
#include "log_capture.h"
#include "private_session_bus.h"

#include "core/event_loop.h"
#include "platform/logind_inhibitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace strido::test {
namespace {

// One request's answer, as the main loop hands it over.
struct Answer {
    bool came = false;
    std::unique_ptr<SystemInhibitor::Lock> lock;

    SystemInhibitor::Held taker() {
        return [this](std::unique_ptr<SystemInhibitor::Lock> given) {
            came = true;
            lock = std::move(given);
        };
    }
};

class LogindInhibitorTest : public ::testing::Test {
protected:
    bool answered(Answer& answer) { return loop.runUntil([&] { return answer.came; }, 10.0); }

    EventLoop loop;
};

TEST_F(LogindInhibitorTest, EachLockIsTakenWithItsArgumentsAndReleasedWhenItGoes) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLoginManager login(bus.address());
    ASSERT_TRUE(login.running());

    LogindInhibitor inhibitor(loop);
    Answer block;
    Answer delay;
    inhibitor.blockSleepAndShutdown("Writing the watch's firmware", block.taker());
    inhibitor.delaySleep("Reading the watch's activities", delay.taker());
    EXPECT_FALSE(block.came) << "the lock comes through the main loop, not from inside the request";
    ASSERT_TRUE(answered(block));
    ASSERT_TRUE(answered(delay));
    ASSERT_NE(block.lock, nullptr);
    ASSERT_NE(delay.lock, nullptr);
    const auto calls = login.inhibitCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "sleep:shutdown");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_EQ(calls[0].who, "StridoRun");
    EXPECT_EQ(calls[0].why, "Writing the watch's firmware");
    EXPECT_EQ(calls[1].what, "sleep");
    EXPECT_EQ(calls[1].mode, "delay");
    EXPECT_EQ(calls[1].who, "StridoRun");
    EXPECT_FALSE(login.released(0));
    EXPECT_FALSE(login.released(1));

    block.lock.reset();
    EXPECT_TRUE(login.releasedSoon(0));
    EXPECT_FALSE(login.released(1)) << "each lock is its own";
    delay.lock.reset();
    EXPECT_TRUE(login.allInhibitorsReleasedSoon());
}

// The main loop goes on while the login manager sits on its answer; the lock is handed over once it comes.
// A lock whose answer comes after the inhibitor has gone is let go of, not kept by nobody.
TEST_F(LogindInhibitorTest, ASlowLoginManagerNeverHoldsUpTheLoop) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLoginManager login(bus.address());
    ASSERT_TRUE(login.running());

    auto inhibitor = std::make_unique<LogindInhibitor>(loop);
    Answer block;
    login.holdAnswers(true);
    inhibitor->blockSleepAndShutdown("Writing the watch's firmware", block.taker());
    ASSERT_TRUE(loop.runUntil([&] { return login.askedWhileHolding(); }, 10.0));
    bool ticked = false;
    loop.post([&] { ticked = true; });
    EXPECT_TRUE(loop.runUntil([&] { return ticked; }, 10.0)) << "the loop is free while the answer is awaited";
    EXPECT_FALSE(block.came);
    login.holdAnswers(false);
    ASSERT_TRUE(answered(block));
    EXPECT_NE(block.lock, nullptr);

    Answer late;
    login.holdAnswers(true);
    inhibitor->delaySleep("Reading the watch's activities", late.taker());
    ASSERT_TRUE(loop.runUntil([&] { return login.askedWhileHolding(); }, 10.0));
    login.holdAnswers(false);
    inhibitor.reset();
    EXPECT_TRUE(loop.runUntil([&] { return login.released(1); }, 10.0)) << "the late lock is released";
    EXPECT_FALSE(late.came);
    EXPECT_FALSE(login.released(0));
}

// A container has no login manager: the job goes on without a lock, and the log says so once, not at
// every job. Without a bus at all that is known at once; a bus without logind answers through the loop.
TEST_F(LogindInhibitorTest, WithoutALoginManagerNothingIsHeldAndThatIsLoggedOnce) {
    const struct {
        const char* name;
        bool busRuns;
    } rows[] = {{"no system bus", false}, {"a bus without logind", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PrivateSessionBus bus;
        if (row.busRuns && bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
                 row.busRuns ? bus.address().c_str() : "unix:path=/nonexistent/strido/system_bus", 1);
        LogCapture log;
        LogindInhibitor inhibitor(loop);
        Answer first;
        inhibitor.blockSleepAndShutdown("Writing the watch's firmware", first.taker());
        EXPECT_EQ(first.came, !row.busRuns);
        ASSERT_TRUE(answered(first));
        EXPECT_EQ(first.lock, nullptr);
        for (int i = 0; i < 2; ++i) {
            Answer later;
            inhibitor.delaySleep("Reading the watch's activities", later.taker());
            EXPECT_TRUE(later.came) << "once the login manager is known to be missing, nobody waits for it again";
            EXPECT_EQ(later.lock, nullptr);
        }
        EXPECT_EQ(log.countContaining("No login manager"), 1);
    }
}

}  // namespace
}  // namespace strido::test
