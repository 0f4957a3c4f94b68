/*
 * Checks the sleep watcher against a fake login manager on a private bus. With no system bus
 * reachable, start() fails and neither handler may run. With a bus, the watcher takes a delay
 * inhibitor, passes the sleep and wake signals to its handlers on the main loop, and releases the
 * inhibitor only after the sleep handler has run.
 */
#include "fake_login_manager.h"
#include "private_session_bus.h"

#include "core/event_loop.h"
#include "platform/system_sleep_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strido::test {
namespace {

TEST(SystemSleepWatcherTest, WithoutASystemBusItDoesNothing) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/strido/system_bus", 1);
    EventLoop loop;
    // Each handler fails the test if it is called, so this shows that neither runs when start()
    // finds no bus at the address set above.
    SystemSleepWatcher watcher(loop, [] { FAIL(); }, [] { FAIL(); });
    EXPECT_FALSE(watcher.start());
}

TEST(SystemSleepWatcherTest, SleepAndWakeReachTheMainThreadAndTheInhibitorIsHeldUntilReady) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLoginManager login(bus.address());
    ASSERT_TRUE(login.running());

    EventLoop loop;
    int sleeps = 0;
    int wakes = 0;
    bool inhibitorHeldDuringSleepHandler = false;
    SystemSleepWatcher watcher(
        loop,
        [&] {
            ++sleeps;
            // This is read inside the handler, so it records whether the inhibitor was still held
            // while the handler ran, before the watcher could release it.
            inhibitorHeldDuringSleepHandler = !login.allInhibitorsReleased();
        },
        [&] { ++wakes; });
    ASSERT_TRUE(watcher.start());
    // The watcher's thread takes the inhibitor; by then the signal's match is in place too, as the bus
    // handles one connection's messages in order.
    ASSERT_TRUE(loop.runUntil([&] { return !login.inhibitRequests().empty(); }, 10.0));
    EXPECT_EQ(login.inhibitRequests(), std::vector<std::string>{"sleep:delay"});

    // true announces the coming sleep and false the wake, as in the PrepareForSleep signal's
    // argument.
    login.announcePrepareForSleep(true);
    ASSERT_TRUE(loop.runUntil([&] { return sleeps == 1; }, 10.0));
    EXPECT_TRUE(inhibitorHeldDuringSleepHandler) << "the machine must not suspend before the ports are closed";
    EXPECT_TRUE(login.allInhibitorsReleased()) << "once the ports are closed the machine may suspend";
    EXPECT_EQ(wakes, 0);

    login.announcePrepareForSleep(false);
    ASSERT_TRUE(loop.runUntil([&] { return wakes == 1; }, 10.0));
    EXPECT_EQ(sleeps, 1);
    // Two requests in all: the one taken at start, and a fresh one taken after the wake.
    EXPECT_EQ(login.inhibitRequests().size(), 2u) << "a new inhibitor is taken for the next sleep";
    EXPECT_FALSE(login.allInhibitorsReleased());
}

}  // namespace
}  // namespace strido::test
