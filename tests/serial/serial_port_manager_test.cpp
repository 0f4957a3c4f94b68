/*
 * Tests the serial port manager against a device folder of symbolic links to pseudo-terminals, and
 * records its observer changes and its connected and disconnected broadcasts. Links already
 * present form the first listing. Later links arrive as insertions with a broadcast, removed or
 * retargeted links close their ports and count as removals, and a repeated publish is listed once.
 * A sleep watch the test controls shows that sleep closes open ports, wake reopens only those, and
 * termination empties the list, lets the watch go and stops following the folder.
 */
#include "pty_pair.h"
#include "recording_port_delegate.h"
#include "serial_test_environment.h"

#include "core/notification_center.h"
#include "serial/serial_port_manager.h"
#include "serial/virtual_device_folder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace strido::test {
namespace {
namespace fs = std::filesystem;

// One received broadcast: its name and the port list taken from the notification's user info.
struct Broadcast {
    std::string name;
    SerialPortList ports;
};

std::vector<std::string> namesOf(const SerialPortList& ports) {
    std::vector<std::string> names;
    for (const auto& port : ports) names.push_back(port->name());
    return names;
}

class SerialPortManagerTest : public SerialTestEnvironment {
protected:
    void TearDown() override {
        if (manager) {
            // Ports a test left open are closed while the manager and the loop still exist.
            for (const auto& port : manager->availablePorts()) port->close();
        }
        // Each subscription names the manager as its sender, so the subscriptions are dropped
        // before the manager is destroyed.
        subscriptions.clear();
        manager.reset();
        SerialTestEnvironment::TearDown();
    }

    void link(const std::string& name, const std::string& target) {
        // The folder is created first, so a link can be placed even before the manager would
        // create the folder itself.
        fs::create_directories(deviceDir);
        fs::create_symlink(target, deviceDir / name);
    }

    void startManager(SleepWatchStarter followSleep = nullptr, bool listOnFirstUse = false) {
        manager = std::make_unique<SerialPortManager>(
            loop, SerialPortManager::Options{deviceDir.string(), false, std::move(followSleep), listOnFirstUse});
        manager->addAvailablePortsObserver([this](const AvailablePortsChange& change) { changes.push_back(change); });
        for (const char* name : {SerialPortWasConnectedNotification, SerialPortWasDisconnectedNotification}) {
            auto& center = NotificationCenter::defaultCenter();
            // One subscription per name, filtered to this manager. The user-info key is chosen by
            // which name arrived.
            subscriptions.emplace_back(center, center.subscribe(name, manager.get(), [this](const Notification& n) {
                const char* key = n.name == SerialPortWasConnectedNotification ? ConnectedSerialPortsKey
                                                                                : DisconnectedSerialPortsKey;
                // at() throws if the key is absent and any_cast throws if the value is not a
                // SerialPortList, so a malformed broadcast fails the test.
                broadcasts.push_back({n.name, std::any_cast<SerialPortList>(n.userInfo.at(key))});
            }));
        }
    }

    bool waitForBroadcasts(std::size_t count) {
        // Waiting for >= count means extra broadcasts cannot cause a time-out; callers check the
        // exact contents afterwards.
        return loop.runUntil([&] { return broadcasts.size() >= count; }, 10.0);
    }

    std::unique_ptr<SerialPortManager> manager;
    std::vector<AvailablePortsChange> changes;
    std::vector<Broadcast> broadcasts;
    std::vector<Subscription> subscriptions;
};

TEST_F(SerialPortManagerTest, FirstListingLeavesOutBluetoothPortsButTakesThemLater) {
    PtyPair watch, headset, modem;
    link("SLAB_USBtoUART", watch.slavePath());
    link("Bluetooth-Incoming-Port", headset.slavePath());
    startManager();
    // Only the watch is listed: the link whose name contains Bluetooth is skipped in the first
    // listing.
    EXPECT_EQ(namesOf(manager->availablePorts()), std::vector<std::string>{"SLAB_USBtoUART"});
    EXPECT_EQ(manager->objectInAvailablePortsAtIndex(0)->path(), watch.slavePath());

    // A Bluetooth-named link that appears after start is taken, as the broadcast and the count of
    // 2 show.
    link("my-BLUETOOTH-modem", modem.slavePath());
    ASSERT_TRUE(waitForBroadcasts(1));
    EXPECT_EQ(broadcasts[0].name, SerialPortWasConnectedNotification);
    EXPECT_EQ(namesOf(broadcasts[0].ports), std::vector<std::string>{"my-BLUETOOTH-modem"});
    EXPECT_EQ(manager->countOfAvailablePorts(), 2u);
}

TEST_F(SerialPortManagerTest, NewLinkIsAnArrivalSeenByObserversAndTheBroadcast) {
    PtyPair watch;
    // The folder must not exist yet, so the creation checked below is the manager's doing.
    ASSERT_FALSE(fs::exists(deviceDir));
    startManager();
    EXPECT_TRUE(fs::is_directory(deviceDir)) << "the device folder is created when missing";
    EXPECT_EQ(manager->countOfAvailablePorts(), 0u);

    link("SLAB_USBtoUART", watch.slavePath());
    ASSERT_TRUE(waitForBroadcasts(1));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, AvailablePortsChange::Insertion);
    // Index 0, because the list was empty and the new port is therefore first.
    EXPECT_EQ(changes[0].indexes, std::vector<std::size_t>{0});
    ASSERT_EQ(broadcasts[0].ports.size(), 1u);
    // The broadcast carries the same port object the list holds.
    EXPECT_EQ(broadcasts[0].ports[0], manager->objectInAvailablePortsAtIndex(0));
    EXPECT_EQ(broadcasts[0].ports[0]->name(), "SLAB_USBtoUART");
    EXPECT_EQ(broadcasts[0].ports[0]->path(), watch.slavePath());
}

TEST_F(SerialPortManagerTest, RelativeLinkTargetIsTakenFromTheFolder) {
    PtyPair watch;
    fs::create_directories(deviceDir);
    // The relative target must be resolved against the folder, not the working directory, for
    // path() to equal the slave's absolute path.
    link("watch", fs::relative(watch.slavePath(), deviceDir).string());
    startManager();
    ASSERT_EQ(manager->countOfAvailablePorts(), 1u);
    EXPECT_EQ(manager->objectInAvailablePortsAtIndex(0)->path(), watch.slavePath());
}

TEST_F(SerialPortManagerTest, RemovedLinkClosesItsPortAndIsARemoval) {
    PtyPair watch, other;
    link("SLAB_USBtoUART", watch.slavePath());
    link("ttyOther", other.slavePath());
    startManager();
    ASSERT_EQ(manager->countOfAvailablePorts(), 2u);
    // The order is checked here rather than assumed, since the test relies on SLAB_USBtoUART being
    // at index 0.
    auto port = manager->objectInAvailablePortsAtIndex(0);
    ASSERT_EQ(port->name(), "SLAB_USBtoUART");
    RecordingPortDelegate delegate;
    port->setDelegate(&delegate);
    port->open();
    ASSERT_TRUE(loop.runUntil([&] { return delegate.opened == 1; }, 10.0));

    fs::remove(deviceDir / "SLAB_USBtoUART");
    ASSERT_TRUE(waitForBroadcasts(1));
    EXPECT_EQ(broadcasts[0].name, SerialPortWasDisconnectedNotification);
    EXPECT_EQ(broadcasts[0].ports, SerialPortList{port});
    EXPECT_FALSE(port->isOpen());
    // Error events are dropped before comparing, so the check holds whether or not the port
    // reports an error as its device goes; what must hold is opened, then closed, then removed.
    std::erase(delegate.events, "error");
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"opened", "closed", "removed"}));
    EXPECT_EQ(namesOf(manager->availablePorts()), std::vector<std::string>{"ttyOther"});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, AvailablePortsChange::Removal);
    EXPECT_EQ(changes[0].indexes, std::vector<std::size_t>{0});
    // oldPorts carries the port that left, so observers can still reach the removed object.
    EXPECT_EQ(changes[0].oldPorts, SerialPortList{port});
}

TEST_F(SerialPortManagerTest, DeviceArrivingTwiceIsListedOnceAndTheSecondBroadcastIsEmpty) {
    PtyPair watch;
    startManager();
    // Published directly, twice with the same device, so that no folder timing is involved.
    const SerialDeviceInfo device{watch.slavePath(), watch.slavePath(), "SLAB_USBtoUART", "SLAB_USBtoUART", "",
                                  "IOSerialStream"};
    manager->serialPortsWerePublished({device});
    manager->serialPortsWerePublished({device});
    EXPECT_EQ(manager->countOfAvailablePorts(), 1u);
    ASSERT_EQ(broadcasts.size(), 2u);
    EXPECT_EQ(broadcasts[0].ports.size(), 1u);
    // The repeat still broadcasts, but with an empty list, because nothing new arrived.
    EXPECT_TRUE(broadcasts[1].ports.empty());
    EXPECT_EQ(changes.size(), 1u) << "no change of the list for the repeat";
}

TEST_F(SerialPortManagerTest, RetargetedLinkIsARemovalThenAnArrival) {
    PtyPair first, second;
    link("SLAB_USBtoUART", first.slavePath());
    startManager();
    // The new link is made under a hidden name and renamed over the old one, so the name never
    // disappears from the folder; the manager must still notice that the target changed.
    const auto tmp = deviceDir / ".next";
    fs::create_symlink(second.slavePath(), tmp);
    fs::rename(tmp, deviceDir / "SLAB_USBtoUART");
    // The disconnection of the old target comes first, then the connection of the new one.
    ASSERT_TRUE(waitForBroadcasts(2));
    EXPECT_EQ(broadcasts[0].name, SerialPortWasDisconnectedNotification);
    EXPECT_EQ(broadcasts[0].ports.at(0)->path(), first.slavePath());
    EXPECT_EQ(broadcasts[1].name, SerialPortWasConnectedNotification);
    EXPECT_EQ(broadcasts[1].ports.at(0)->path(), second.slavePath());
    ASSERT_EQ(manager->countOfAvailablePorts(), 1u);
    EXPECT_EQ(manager->objectInAvailablePortsAtIndex(0)->path(), second.slavePath());
}

// Stands in for the system's sleep watcher: keeps the handlers it was given and says when it is let go.
struct HandedSleepWatch {
    // The handlers the manager passed in; the test calls them in place of the system's sleep and
    // wake.
    SleepWatch::Handler willSleep, didWake;
    bool running = false;

    SleepWatchStarter starter() {
        // Stores the handlers and returns a watch whose lifetime the running flag tracks: the flag
        // is set when the watch is created and cleared when it is destroyed.
        return [this](MainLoop&, SleepWatch::Handler sleep, SleepWatch::Handler wake) {
            struct Watch : SleepWatch {
                explicit Watch(bool& flag) : running(flag) { running = true; }
                ~Watch() override { running = false; }
                // Refers to HandedSleepWatch::running, so the HandedSleepWatch must outlive every
                // watch it hands out.
                bool& running;
            };
            willSleep = std::move(sleep);
            didWake = std::move(wake);
            return std::make_unique<Watch>(running);
        };
    }
};

TEST_F(SerialPortManagerTest, SleepClosesOpenPortsAndWakeReopensOnlyThose) {
    PtyPair a, b;
    link("A", a.slavePath());
    link("B", b.slavePath());
    HandedSleepWatch system;
    startManager(system.starter());
    // Without deferred listing, the manager starts its watch while it is being constructed.
    ASSERT_TRUE(system.running);
    auto portA = manager->objectInAvailablePortsAtIndex(0);
    auto portB = manager->objectInAvailablePortsAtIndex(1);
    RecordingPortDelegate delegateA;
    portA->setDelegate(&delegateA);
    portA->open();
    ASSERT_TRUE(loop.runUntil([&] { return delegateA.opened == 1; }, 10.0));

    // Called directly on the test thread; afterwards neither port is open, and A is remembered as
    // the one that was.
    system.willSleep();
    EXPECT_FALSE(portA->isOpen());
    EXPECT_FALSE(portB->isOpen());

    system.didWake();
    // isOpen is true before the loop runs, so the reopening happens inside the wake handler; the
    // opened report follows later through the loop.
    EXPECT_TRUE(portA->isOpen());
    EXPECT_FALSE(portB->isOpen());
    ASSERT_TRUE(loop.runUntil([&] { return delegateA.opened == 2; }, 10.0));

    // The list is spent: a second wake reopens nothing.
    portA->close();
    // A was closed by hand, and the first wake used up the reopen list, so this wake leaves A
    // closed.
    system.didWake();
    EXPECT_FALSE(portA->isOpen());

    // Ending the application lets the watch go, so no sleep reaches a manager that has stopped.
    manager->applicationWillTerminate();
    // Termination destroys the watch, and the watch's destructor clears running.
    EXPECT_FALSE(system.running);
}

TEST_F(SerialPortManagerTest, TerminationCleansUpEveryPortAndStopsFollowingDevices) {
    PtyPair watch, later;
    link("SLAB_USBtoUART", watch.slavePath());
    startManager();
    auto port = manager->objectInAvailablePortsAtIndex(0);
    RecordingPortDelegate delegate;
    port->setDelegate(&delegate);
    port->open();
    ASSERT_TRUE(loop.runUntil([&] { return delegate.opened == 1; }, 10.0));

    // Posting the notification through the default centre reaches the manager the way the
    // application's end would, without calling the manager directly.
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification, nullptr);
    EXPECT_FALSE(port->isOpen());
    // Each port still listed is removed at termination, so removed is its delegate's last event.
    EXPECT_EQ(delegate.events.back(), "removed");
    EXPECT_EQ(manager->countOfAvailablePorts(), 0u);
    ASSERT_EQ(changes.size(), 1u);
    // A single Setting change replaces the whole list with an empty one and carries the old ports.
    EXPECT_EQ(changes[0].kind, AvailablePortsChange::Setting);
    EXPECT_EQ(changes[0].oldPorts, SerialPortList{port});

    link("late", later.slavePath());
    // A second of loop time gives any folder scan time to run; no broadcast may come, because
    // following has stopped.
    loop.runFor(1.0);
    EXPECT_TRUE(broadcasts.empty());
}

// The desktop program lists the ports once its window is up: until the list is first read (or start()),
// nothing is scanned or followed, and a watch plugged in meanwhile is in that first listing.
TEST_F(SerialPortManagerTest, ListingOnFirstUseWaitsForTheListAndStillFindsAWatchPluggedInBefore) {
    // Passing true for listing on first use means construction must neither touch the folder nor
    // start the watch.
    HandedSleepWatch system;
    startManager(system.starter(), true);
    EXPECT_FALSE(fs::exists(deviceDir)) << "the device folder was looked at before the list was wanted";
    EXPECT_FALSE(system.running);

    PtyPair watch, later;
    link("SLAB_USBtoUART", watch.slavePath());
    // Reading the list does the first listing, which starts the watch and finds the link made
    // after construction.
    EXPECT_EQ(namesOf(manager->availablePorts()), std::vector<std::string>{"SLAB_USBtoUART"});
    EXPECT_TRUE(system.running);
    EXPECT_TRUE(changes.empty()) << "the first listing is no change to observers";
    // start() after the first listing does not list again, so the count stays at 1.
    manager->start();
    EXPECT_EQ(manager->countOfAvailablePorts(), 1u);

    link("later", later.slavePath());
    ASSERT_TRUE(waitForBroadcasts(1));
    EXPECT_EQ(namesOf(broadcasts[0].ports), std::vector<std::string>{"later"});
    EXPECT_EQ(manager->countOfAvailablePorts(), 2u);
    manager->applicationWillTerminate();
    EXPECT_FALSE(system.running);
}

TEST_F(SerialPortManagerTest, AManagerEndedBeforeItsFirstListingNeverLists) {
    PtyPair watch;
    link("SLAB_USBtoUART", watch.slavePath());
    HandedSleepWatch system;
    startManager(system.starter(), true);
    manager->applicationWillTerminate();
    // start() after termination must neither list nor start the watch.
    manager->start();
    EXPECT_EQ(manager->countOfAvailablePorts(), 0u);
    EXPECT_FALSE(system.running);
}

}  // namespace
}  // namespace strido::test

namespace strido::test {
namespace {

// The program's manager follows the folder its environment names.
TEST_F(SerialPortManagerTest, TheProgramsOptionsFollowTheConfiguredFolder) {
    // The link is made before the manager exists, so it must show up in the first listing.
    PtyPair watch;
    fs::create_directories(deviceDir);
    fs::create_symlink(watch.slavePath(), deviceDir / "SLAB_USBtoUART");

    // Built from the environment rather than the fixture's options. The watch is looked up by
    // path, so the check does not depend on the list's order or on other entries.
    SerialPortManager program(loop, SerialPortManager::Options::fromEnvironment(nullptr));
    const auto& ports = program.availablePorts();
    const auto watchPort = std::find_if(ports.begin(), ports.end(),
                                        [&](const auto& port) { return port->path() == watch.slavePath(); });
    ASSERT_NE(watchPort, ports.end());
    EXPECT_EQ((*watchPort)->name(), "SLAB_USBtoUART");

    // Ending the application stops it following devices, so nothing outlives this test's folder.
    program.applicationWillTerminate();
    EXPECT_EQ(program.countOfAvailablePorts(), 0u);
}

// A source may outlive the loop it reports to (a program ends its loop first): what it sees then is
// dropped, never handed to the loop that is gone.
TEST_F(SerialPortManagerTest, AFolderThatOutlivesItsLoopDropsWhatItSees) {
    fs::create_directories(deviceDir);
    int changes = 0;
    auto otherLoop = std::make_unique<EventLoop>();
    // The folder reports to otherLoop, and the callback counts every change that reaches it.
    VirtualDeviceFolder folder(*otherLoop, deviceDir.string(), [&](const auto&, const auto&) { ++changes; });
    folder.start();
    // The loop is destroyed while the folder is still running.
    otherLoop.reset();
    PtyPair watch;
    fs::create_symlink(watch.slavePath(), deviceDir / "SLAB_USBtoUART");
    // Waiting three rescan periods gives a rescan time to see the new link; the callback must
    // still never run.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * VirtualDeviceFolder::kRescanMilliseconds));
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace strido::test

