/*
 * Keeps the list of serial ports the system offers and reports each change to observers and to the
 * notification center. start gathers the devices that udev and the virtual-device folder report
 * now, turns each into its registry port and lists it. From then on both sources call
 * devicesChanged, and the sleep watcher closes and reopens ports. Every later change to the list
 * goes through appendPorts, removePorts or setAvailablePorts, and each builds an
 * AvailablePortsChange for notifyObservers. Termination sets a flag that start checks, drops the
 * sources and empties the list.
 */
#include "serial/serial_port_manager.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "core/notification_center.h"
#include "serial/udev_device_source.h"
#include "serial/virtual_device_folder.h"

#include <algorithm>
#include <map>

namespace strido {

// Together, started and terminated let the first listing happen at most once, and never after
// termination.
struct SerialPortManager::State {
    State(SerialPortManager& owner, MainLoop& mainLoop) : manager(owner), loop(mainLoop) {}
    // The list's readers are const; the first of them lists through here.
    void startIfWaiting() {
        // Once start has run, or after termination, this does nothing, so each later reader gets
        // the list as it stands.
        if (!started && !terminated) manager.start();
    }
    SerialPortManager& manager;
    MainLoop& loop;
    bool started = false;
    bool terminated = false;
    Options options;
    SerialPortList availablePorts;
    // Filled by systemWillSleep with the ports it closed successfully, and emptied by
    // systemDidWake as each one is reopened.
    SerialPortList portsToReopenAfterSleep;
    std::map<ObserverToken, PortsObserver> observers;
    // Tokens count up from 1 and are never reused, so removing a stale token erases nothing.
    ObserverToken nextObserverToken = 1;
    std::unique_ptr<UdevDeviceSource> udev;
    std::unique_ptr<VirtualDeviceFolder> folder;
    std::unique_ptr<SleepWatch> sleepWatcher;
    Subscription termination;
};

namespace {

// The match ignores case through lower-casing, so a name such as "Bluetooth-Incoming-Port"
// matches.
bool nameMentionsBluetooth(const std::string& name) {
    return AsciiText::lowerCase(name).find("bluetooth") != std::string::npos;
}

// Compares pointers; the registry keeps one live port per path, so this amounts to comparing
// devices.
bool contains(const SerialPortList& ports, const std::shared_ptr<SerialPort>& port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

void append(std::vector<SerialDeviceInfo>& to, const std::vector<SerialDeviceInfo>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

// Turns udev on, takes the folder from VirtualDeviceFolder's default and leaves listOnFirstUse
// false.
SerialPortManager::Options SerialPortManager::Options::fromEnvironment(SleepWatchStarter followSystemSleep) {
    return Options{VirtualDeviceFolder::defaultFolder(), true, std::move(followSystemSleep)};
}

SerialPortManager::SerialPortManager(MainLoop& loop, Options options) : state_(std::make_unique<State>(*this, loop)) {
    State& s = *state_;
    s.options = std::move(options);
    // The handler captures this, so it is valid only while the manager lives.
    s.termination = Subscription(NotificationCenter::defaultCenter(),
                                 NotificationCenter::defaultCenter().subscribe(
                                     ApplicationWillTerminateNotification, nullptr,
                                     [this](const Notification&) { applicationWillTerminate(); }));
    // With listOnFirstUse set, listing waits for start or for the first reader of the list.
    if (!s.options.listOnFirstUse) start();
}

void SerialPortManager::start() {
    State& s = *state_;
    if (s.started || s.terminated) return;
    s.started = true;
    const auto onChange = [this](const auto& arrived, const auto& left) { devicesChanged(arrived, left); };

    // Both sources may report the same device; the contains check below drops the second one.
    std::vector<SerialDeviceInfo> present;
    if (s.options.useUdev) {
        s.udev = std::make_unique<UdevDeviceSource>(s.loop, onChange);
        append(present, s.udev->start());
    }
    if (!s.options.deviceFolder.empty()) {
        s.folder = std::make_unique<VirtualDeviceFolder>(s.loop, s.options.deviceFolder, onChange);
        append(present, s.folder->start());
    }

    // Bluetooth serial ports are left out of the first listing only; one that arrives later is taken.
    for (const auto& device : present) {
        auto port = SerialPort::serialPortWithDevice(s.loop, device);
        // Ports found here go into the list directly, so no observer hears an Insertion for them.
        if (!port || nameMentionsBluetooth(port->name()) || contains(s.availablePorts, port)) continue;
        s.availablePorts.push_back(std::move(port));
    }

    // Without a sleep watcher, ports stay open across sleep.
    if (s.options.followSystemSleep) {
        s.sleepWatcher =
            s.options.followSystemSleep(s.loop, [this] { systemWillSleep(); }, [this] { systemDidWake(); });
    }
}

SerialPortManager::~SerialPortManager() { stopFollowingDevices(); }

// The sources and the watcher hold callbacks that capture this, so they are released before the
// manager goes.
void SerialPortManager::stopFollowingDevices() {
    state_->udev.reset();
    state_->folder.reset();
    state_->sleepWatcher.reset();
}

// Although const, the first call may run start and fill the list.
const SerialPortList& SerialPortManager::availablePorts() const {
    state_->startIfWaiting();
    return state_->availablePorts;
}

std::size_t SerialPortManager::countOfAvailablePorts() const { return availablePorts().size(); }

std::shared_ptr<SerialPort> SerialPortManager::objectInAvailablePortsAtIndex(std::size_t index) const {
    // at throws std::out_of_range for an index past the end.
    return availablePorts().at(index);
}

SerialPortManager::ObserverToken SerialPortManager::addAvailablePortsObserver(PortsObserver observer) {
    const ObserverToken token = state_->nextObserverToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void SerialPortManager::removeAvailablePortsObserver(ObserverToken token) { state_->observers.erase(token); }

void SerialPortManager::notifyObservers(const AvailablePortsChange& change) {
    // An observer may remove itself (or another) while it is told.
    std::vector<ObserverToken> tokens;
    // Tokens are copied first so that removals during a call cannot break the iteration; a removed
    // token is skipped.
    for (const auto& [token, observer] : state_->observers) tokens.push_back(token);
    for (const ObserverToken token : tokens) {
        const auto found = state_->observers.find(token);
        if (found == state_->observers.end()) continue;
        // Copied so the function survives if it removes itself while it runs.
        const PortsObserver observer = found->second;
        observer(change);
    }
}

void SerialPortManager::appendPorts(const SerialPortList& ports) {
    if (ports.empty()) return;
    // Indexes follow the old end: with 3 ports listed and 2 appended, they are 3 and 4.
    AvailablePortsChange change{AvailablePortsChange::Insertion, {}, {}, ports};
    for (const auto& port : ports) {
        change.indexes.push_back(state_->availablePorts.size());
        state_->availablePorts.push_back(port);
    }
    notifyObservers(change);
}

void SerialPortManager::removePorts(const SerialPortList& ports) {
    AvailablePortsChange change{AvailablePortsChange::Removal, {}, {}, {}};
    SerialPortList& available = state_->availablePorts;
    // Indexes are positions before removal, in ascending order; removing the ports at 1 and 3 of
    // five reports 1 and 3.
    for (std::size_t i = 0; i < available.size(); ++i) {
        if (!contains(ports, available[i])) continue;
        change.indexes.push_back(i);
        change.oldPorts.push_back(available[i]);
    }
    // Observers hear nothing when none of the given ports was listed.
    if (change.indexes.empty()) return;
    std::erase_if(available, [&ports](const auto& port) { return contains(ports, port); });
    notifyObservers(change);
}

void SerialPortManager::setAvailablePorts(SerialPortList ports) {
    // A Setting change carries the whole old and new list.
    AvailablePortsChange change{AvailablePortsChange::Setting, {}, state_->availablePorts, ports};
    state_->availablePorts = std::move(ports);
    notifyObservers(change);
}

void SerialPortManager::devicesChanged(const std::vector<SerialDeviceInfo>& arrived,
                                       const std::vector<SerialDeviceInfo>& left) {
    // Departures go first, so a device that left and came back in one report ends up listed.
    if (!left.empty()) serialPortsWereTerminated(left);
    if (!arrived.empty()) serialPortsWerePublished(arrived);
}

void SerialPortManager::serialPortsWerePublished(const std::vector<SerialDeviceInfo>& devices) {
    // A publish before the first listing runs start, which lists the device itself; contains then
    // keeps it from being appended twice.
    state_->startIfWaiting();
    SerialPortList newPorts;
    for (const auto& device : devices) {
        auto port = SerialPort::serialPortWithDevice(state_->loop, device);
        if (!port || contains(state_->availablePorts, port) || contains(newPorts, port)) continue;
        newPorts.push_back(std::move(port));
    }
    appendPorts(newPorts);
    // Posted even when every device was already listed, in which case the list is empty.
    NotificationCenter::defaultCenter().post(
        Notification{SerialPortWasConnectedNotification, this, {{ConnectedSerialPortsKey, newPorts}}});
}

void SerialPortManager::serialPortsWereTerminated(const std::vector<SerialDeviceInfo>& devices) {
    state_->startIfWaiting();
    SerialPortList gone;
    for (const auto& device : devices) {
        // serialPortWithDevice makes a port when none is live, so even a device that was never
        // opened yields a port to clean up and report.
        auto port = SerialPort::serialPortWithDevice(state_->loop, device);
        if (port && !contains(gone, port)) gone.push_back(std::move(port));
    }
    for (const auto& port : gone) port->cleanup();
    removePorts(gone);
    NotificationCenter::defaultCenter().post(
        Notification{SerialPortWasDisconnectedNotification, this, {{DisconnectedSerialPortsKey, gone}}});
}

void SerialPortManager::systemWillSleep() {
    for (const auto& port : state_->availablePorts) {
        // Only ports whose close succeeded are remembered; a port whose close failed stays closed
        // and is not reopened.
        if (port->isOpen() && port->close()) state_->portsToReopenAfterSleep.push_back(port);
    }
}

void SerialPortManager::systemDidWake() {
    // Iterates a copy because the loop erases from the remembered list as it goes.
    const SerialPortList toReopen = state_->portsToReopenAfterSleep;
    for (const auto& port : toReopen) {
        port->open();
        std::erase(state_->portsToReopenAfterSleep, port);
    }
}

void SerialPortManager::applicationWillTerminate() {
    // Set first, so that start and startIfWaiting do nothing from here on.
    state_->terminated = true;
    stopFollowingDevices();
    const SerialPortList ports = state_->availablePorts;
    for (const auto& port : ports) port->cleanup();
    // Observers get one Setting change that holds the ports as they were.
    setAvailablePorts({});
}

}  // namespace strido
