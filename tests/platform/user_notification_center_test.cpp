/*
 * Tests the D-Bus notification centre against a fake notification service on a private session
 * bus, and tests the base centre's delegate bookkeeping with a recording centre. A delivered
 * notification must be sent silently under the program's name, reported to the delegate through
 * the main loop with the service's id, and withdrawn by that id. Bodies are markup-escaped only
 * when the service reports body-markup, and capabilities are asked once per centre. A missing bus
 * gives no centre, and a missing service or a bus that never answers must neither block the caller
 * nor hang at close.
 */
#include "fake_notification_service.h"
#include "log_capture.h"
#include "private_session_bus.h"

#include "core/event_loop.h"
#include "platform/dbus_user_notification_center.h"
#include "core/user_notification_center.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace strido::test {
namespace {

// Keeps a copy of each notification the centre reports as delivered, in the order they arrive.
class RecordingCenterDelegate : public UserNotificationCenterDelegate {
public:
    void userNotificationCenterDidDeliverNotification(UserNotificationCenter& /*center*/,
                                                      const UserNotification& notification) override {
        delivered.push_back(notification);
    }
    std::vector<UserNotification> delivered;
};

// A centre that only records the calls made on it, so the delegate handling in the base class can
// be tested without any bus.
class RecordingCenter : public UserNotificationCenter {
public:
    void deliverNotification(const UserNotification& notification) override { shown.push_back(notification); }
    void removeDeliveredNotification(const UserNotification& notification) override { removed.push_back(notification); }
    std::vector<UserNotification> shown;
    std::vector<UserNotification> removed;
};

class UserNotificationCenterTest : public ::testing::Test {
protected:
    EventLoop loop;
};

TEST_F(UserNotificationCenterTest, WithoutASessionBusThereIsNoCentre) {
    // No session bus anywhere this process can find.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/strido/bus", 1);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/strido", 1);
    // Both places a session bus address can come from point at paths that do not exist, so a null
    // centre is the only result the test accepts.
    EXPECT_EQ(DBusUserNotificationCenter::connectToSessionBus(loop), nullptr);
}

TEST_F(UserNotificationCenterTest, DestroyedDelegateIsForgotten) {
    RecordingCenter center;
    auto delegate = std::make_unique<RecordingCenterDelegate>();
    center.setDelegate(delegate.get());
    EXPECT_EQ(center.delegate(), delegate.get());
    delegate.reset();
    // Destroying the delegate must clear the centre's pointer to it, so the centre is never left
    // holding a dangling delegate.
    EXPECT_EQ(center.delegate(), nullptr);
}

class DBusNotificationTest : public UserNotificationCenterTest {
protected:
    void SetUp() override {
        UserNotificationCenterTest::SetUp();
        // A skip from SetUp leaves the test body unrun, so every test in this fixture can rely on
        // a live bus.
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    }
    // Constructed with the fixture, so the daemon is up before SetUp checks its address, and it is
    // stopped when the fixture is destroyed.
    PrivateSessionBus bus;
};

TEST_F(DBusNotificationTest, NotificationIsShownSilentlyReportedOnTheMainThreadAndWithdrawn) {
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.running());
    auto center = DBusUserNotificationCenter::connectToAddress(loop, bus.address());
    ASSERT_TRUE(center);
    RecordingCenterDelegate delegate;
    center->setDelegate(&delegate);

    center->deliverNotification(UserNotification{"Serial Port Connected", "Serial Port SLAB_USBtoUART was connected", 0});
    EXPECT_TRUE(delegate.delivered.empty()) << "the delivery report comes through the main loop";
    ASSERT_TRUE(loop.runUntil([&] { return !delegate.delivered.empty(); }, 10.0));
    // The identifier reported is the one the service answered to Notify, and removal later sends
    // that same identifier back.
    EXPECT_EQ(delegate.delivered[0].identifier, FakeNotificationService::kFirstId);
    EXPECT_EQ(delegate.delivered[0].title, "Serial Port Connected");

    const auto shown = service.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].appName, "StridoRun");
    EXPECT_EQ(shown[0].summary, "Serial Port Connected");
    EXPECT_EQ(shown[0].body, "Serial Port SLAB_USBtoUART was connected");
    // The fake records this from the request it received, so the centre must ask for the
    // notification to make no sound.
    EXPECT_TRUE(shown[0].suppressSound);

    // Withdrawing uses the delivered copy, which carries the service's id, so CloseNotification is
    // expected with kFirstId.
    center->removeDeliveredNotification(delegate.delivered[0]);
    ASSERT_TRUE(loop.runUntil([&] { return !service.closed().empty(); }, 10.0));
    EXPECT_EQ(service.closed(), std::vector<std::uint32_t>{FakeNotificationService::kFirstId});
}

// A body with markup characters (here a data folder's name) is shown as the text itself: escaped for a
// service that reads bodies as markup, as it is for one that does not. The capabilities are asked once.
TEST_F(DBusNotificationTest, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    // The folder name holds &, < and >, and the markup row expects each of them as its entity.
    const std::string text = "Saved in /home/u/p&<b>B</b>/stridorun";
    const struct {
        const char* name;
        std::vector<std::string> capabilities;
        std::string body;
    } rows[] = {
        {"markup", {"actions", "body", "body-markup"}, "Saved in /home/u/p&amp;&lt;b&gt;B&lt;/b&gt;/stridorun"},
        {"plain text", {"actions", "body"}, text},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts its own service and centre, so the single capability query counted below
        // belongs to that row's centre.
        FakeNotificationService service(bus.address(), row.capabilities);
        ASSERT_TRUE(service.running());
        auto center = DBusUserNotificationCenter::connectToAddress(loop, bus.address());
        ASSERT_TRUE(center);
        // Two deliveries from one centre: the second must reuse the capabilities learnt for the
        // first, which the count of 1 checks.
        center->deliverNotification(UserNotification{"StridoRun", text, 0});
        center->deliverNotification(UserNotification{"StridoRun", text, 0});
        ASSERT_TRUE(loop.runUntil([&] { return service.shown().size() == 2; }, 10.0));
        const auto shown = service.shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].body, row.body);
        EXPECT_EQ(shown[1].body, row.body);
        EXPECT_EQ(shown[0].summary, "StridoRun");
        EXPECT_EQ(service.capabilityQueries(), 1);
    }
}

TEST_F(DBusNotificationTest, WithoutANotificationServiceNothingIsDeliveredAndNothingHangs) {
    // No service owns the notification name on this bus, yet the connection to the bus itself
    // succeeds.
    auto center = DBusUserNotificationCenter::connectToAddress(loop, bus.address());
    ASSERT_TRUE(center);
    RecordingCenterDelegate delegate;
    center->setDelegate(&delegate);
    center->deliverNotification(UserNotification{"Serial Port Disconnected", "gone", 0});
    // The loop runs briefly so that any report has a chance to arrive; none may.
    loop.runFor(0.2);
    EXPECT_TRUE(delegate.delivered.empty());
}

TEST(DBusNotificationAddressTest, WedgedBusCostsOneCallTimeOutAndNothingAtClose) {
    // A bus that takes the connection and never says a word: the delivery returns at once, the call gives
    // up after its own time-out, and closing the connection (at exit) must not wait on it again.
    const std::string path = "/tmp/strido-wedged-bus-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    // The socket listens but never accepts. A client's connect succeeds into the backlog, but
    // nothing is ever read or written on it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const auto started = std::chrono::steady_clock::now();
    LogCapture log;
    int givenUpBeforeDeliveryReturned = -1;
    // The centre's whole life runs on its own thread, so the main thread can time it and stop
    // waiting after 10 s if closing hangs.
    auto closing = std::async(std::launch::async, [&] {
        EventLoop loop;
        auto center = DBusUserNotificationCenter::connectToAddress(loop, "unix:path=" + path);
        if (center) {
            center->deliverNotification(UserNotification{"Serial Port Connected", "wedged", 0});
            // Sampled right after deliverNotification returns: a count of 0 shows the call
            // returned before its time-out expired.
            givenUpBeforeDeliveryReturned = log.countContaining("not shown");
            loop.runUntil([&] { return log.countContaining("not shown") > 0; }, 10.0);
        }
        center.reset();
    });
    // A ready result within 10 s means both the delivery and the closing finished.
    const bool finished = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(listener);
    ::unlink(path.c_str());
    ASSERT_TRUE(finished) << "closing a wedged bus hung";
    EXPECT_EQ(givenUpBeforeDeliveryReturned, 0) << "the caller does not wait for the bus";
    EXPECT_EQ(log.countContaining("not shown"), 1) << "the call gave up on its own time-out";
    // Dividing by 1e6 turns the time-out into seconds. The whole run must take less than one
    // time-out plus 3 s, so closing cannot have waited out a second time-out.
    EXPECT_LT(seconds, DBusUserNotificationCenter::kCallTimeoutMicroseconds / 1e6 + 3.0);
}

TEST(DBusNotificationAddressTest, UnreachableBusGivesNoCentre) {
    EventLoop loop;
    // Nothing listens at this path, so the connection fails and no centre is made.
    EXPECT_EQ(DBusUserNotificationCenter::connectToAddress(loop, "unix:path=/nonexistent/strido/bus"), nullptr);
}

}  // namespace
}  // namespace strido::test
