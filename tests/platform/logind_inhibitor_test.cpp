#include "fake_login_manager.h"
#include "log_capture.h"
#include "private_session_bus.h"

#include "platform/logind_inhibitor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strido::test {
namespace {

TEST(LogindInhibitorTest, EachLockIsTakenWithItsArgumentsAndReleasedWhenItGoes) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLoginManager login(bus.address());
    ASSERT_TRUE(login.running());

    LogindInhibitor inhibitor;
    auto block = inhibitor.blockSleepAndShutdown("Writing the watch's firmware");
    ASSERT_NE(block, nullptr);
    auto delay = inhibitor.delaySleep("Reading the watch's activities");
    ASSERT_NE(delay, nullptr);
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

    block.reset();
    EXPECT_TRUE(login.releasedSoon(0));
    EXPECT_FALSE(login.released(1)) << "each lock is its own";
    delay.reset();
    EXPECT_TRUE(login.allInhibitorsReleasedSoon());
}

// A container has no login manager: the job goes on without a lock, and the log says so once, not at
// every job.
TEST(LogindInhibitorTest, WithoutALoginManagerNothingIsHeldAndThatIsLoggedOnce) {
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
        LogindInhibitor inhibitor;
        EXPECT_EQ(inhibitor.blockSleepAndShutdown("Writing the watch's firmware"), nullptr);
        EXPECT_EQ(inhibitor.delaySleep("Reading the watch's activities"), nullptr);
        EXPECT_EQ(inhibitor.blockSleepAndShutdown("Writing the watch's firmware"), nullptr);
        EXPECT_EQ(log.countContaining("No login manager"), 1);
    }
}

}  // namespace
}  // namespace strido::test
