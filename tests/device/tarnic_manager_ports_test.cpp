/*
 * Checks how TarnicManager follows serial-port arrivals and departures. Notifications posted to
 * the default centre reach the delegate only for the exact watch port name. Each port gets a
 * desktop notification through a recording centre, and that notification is withdrawn three
 * seconds later. Binding, opening and closing ports update the port's delegate and the manager's
 * open flag. SetUp copies the English resources and sets the centre before it creates the manager.
 */
#include "manager_fixture.h"

#include "core/user_notification_center.h"
#include "serial/serial_port.h"
#include "serial/serial_port_manager.h"

#include <filesystem>

namespace strido::test {
namespace {

class PortsTest : public ManagerFixture {
public:
    void SetUp() override {
        std::filesystem::copy(std::string(STRIDO_TEST_RESOURCES) + "/en.lproj", resources_.path() + "/en.lproj",
                              std::filesystem::copy_options::recursive);
        notificationCenter = &center;
        createManager();
    }
    // Resets the manager before the fixture's members, center among them, are destroyed.
    void TearDown() override { manager.reset(); }

    std::shared_ptr<SerialPort> port(const std::string& name, const std::string& path) {
        SerialDeviceInfo info;
        // One path serves as both callout and dialin path.
        info.calloutPath = path;
        info.dialinPath = path;
        info.ttyName = name;
        return SerialPort::serialPortWithDevice(loop, info);
    }
    static void post(const char* event, const char* key, const SerialPortList& ports) {
        Notification n{event, nullptr, {}};
        n.userInfo[key] = ports;
        NotificationCenter::defaultCenter().post(n);
    }

    RecordingNotificationCenter center;
};

TEST_F(PortsTest, ArrivalTellsTheDelegateOnlyForTheExactWatchName) {
    LogCapture log;
    const auto watch = port("SLAB_USBtoUART", "/nonexistent/watch");
    const auto longer = port("SLAB_USBtoUART2", "/nonexistent/watch2");
    const auto other = port("ttyS0", "/nonexistent/ttyS0");
    post(SerialPortWasConnectedNotification, ConnectedSerialPortsKey, {watch, longer, other});
    // SLAB_USBtoUART2 shares the prefix but is not matched, and ttyS0 is ignored; only the exact
    // name reaches the delegate.
    EXPECT_EQ(delegate.connectStates, (std::vector<std::pair<std::string, bool>>{{"SLAB_USBtoUART", true}}));
    ASSERT_EQ(center.delivered.size(), 3u) << "one desktop notification per port, watch or not";
    EXPECT_NE(center.delivered[1].informativeText.find("SLAB_USBtoUART2"), std::string::npos);
    // The port name is filled into the text, so no %@ placeholder is left.
    EXPECT_EQ(center.delivered[1].informativeText.find("%@"), std::string::npos);
    EXPECT_FALSE(center.delivered[0].title.empty());
    EXPECT_TRUE(log.contains("Ports were connected: (SLAB_USBtoUART, SLAB_USBtoUART2, ttyS0)"));

    post(SerialPortWasDisconnectedNotification, DisconnectedSerialPortsKey, {watch});
    EXPECT_EQ(delegate.connectStates.back(), (std::pair<std::string, bool>{"SLAB_USBtoUART", false}));
    ASSERT_EQ(center.delivered.size(), 4u);
    // A disconnect notification gets a different title from a connect.
    EXPECT_NE(center.delivered[3].title, center.delivered[0].title);
    EXPECT_NE(center.delivered[3].informativeText.find("SLAB_USBtoUART"), std::string::npos);
    EXPECT_TRUE(log.contains("Ports were disconnected: (SLAB_USBtoUART)"));
}

TEST_F(PortsTest, NotificationsAreWithdrawnThreeSecondsAfterDelivery) {
    post(SerialPortWasConnectedNotification, ConnectedSerialPortsKey, {port("SLAB_USBtoUART", "/nonexistent/w")});
    loop.advance(1.0);
    post(SerialPortWasDisconnectedNotification, DisconnectedSerialPortsKey, {port("SLAB_USBtoUART", "/nonexistent/w")});
    // The first notification went out at 0 s and the second at 1 s. At 2.99 s nothing is
    // withdrawn, at 3.01 s id 1 is, and at 4.01 s id 2 is.
    loop.advance(1.99);
    EXPECT_TRUE(center.removed.empty());
    loop.advance(0.02);
    EXPECT_EQ(center.removed, std::vector<std::uint32_t>{1});
    loop.advance(1.0);
    EXPECT_EQ(center.removed, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(PortsTest, ManagerGoneBeforeWithdrawalIsSafe) {
    post(SerialPortWasConnectedNotification, ConnectedSerialPortsKey, {port("SLAB_USBtoUART", "/nonexistent/w")});
    // The manager is gone before its 3-second withdrawal, and afterwards nothing is removed.
    manager.reset();
    loop.advance(5.0);
    EXPECT_TRUE(center.removed.empty());
}

TEST_F(PortsTest, WithoutANotificationCentreOnlyTheDelegateHears) {
    notificationCenter = nullptr;
    // Rebuilt so that the new manager sees no notification centre.
    createManager();
    post(SerialPortWasConnectedNotification, ConnectedSerialPortsKey, {port("SLAB_USBtoUART", "/nonexistent/w")});
    EXPECT_EQ(delegate.connectStates.size(), 1u);
    EXPECT_TRUE(center.delivered.empty());
}

TEST_F(PortsTest, BindingAPortMakesTheManagerItsDelegateAndRemovalUnbindsIt) {
    const auto first = port("SLAB_USBtoUART", "/nonexistent/a");
    const auto second = port("SLAB_USBtoUART", "/nonexistent/b");
    manager->setSerialPort(first);
    EXPECT_EQ(first->delegate(), manager.get());
    // Binding a second port clears the first port's delegate.
    manager->setSerialPort(second);
    EXPECT_EQ(first->delegate(), nullptr);
    EXPECT_EQ(second->delegate(), manager.get());
    EXPECT_EQ(manager->serialPort(), second);
    manager->serialPortWasRemovedFromSystem(*second);
    EXPECT_EQ(manager->serialPort(), nullptr);
    EXPECT_EQ(second->delegate(), nullptr);
}

TEST_F(PortsTest, OpenAndCloseReportsDriveHasOpenedPort) {
    const auto watch = port("SLAB_USBtoUART", "/nonexistent/a");
    const auto other = port("ttyUSB7", "/nonexistent/b");
    // Names the port whose open and close reports count for hasOpenedPort.
    manager->setCurrentOpenPortName("SLAB_USBtoUART");
    manager->serialPortWasOpened(*watch);
    EXPECT_TRUE(manager->hasOpenedPort());
    manager->serialPortWasClosed(*other);
    EXPECT_TRUE(manager->hasOpenedPort()) << "another port's close must not count";
    manager->serialPortWasClosed(*watch);
    EXPECT_FALSE(manager->hasOpenedPort());
}

TEST_F(PortsTest, WithoutADiscoveryManagerNoPortIsFound) {
    // No discovery manager is set here, so openPort finds nothing and the count is 0.
    EXPECT_FALSE(manager->openPort());
    EXPECT_EQ(manager->connectDeviceNum(), 0);
}

}  // namespace
}  // namespace strido::test
