/*
 * Connects the manager to a serial port manager and to one serial port, and turns port events into
 * state changes and reports. Open, close, error and removal callbacks keep hasOpenPort_ and
 * portOpenError_ current and end a running fetch when the watch's port goes. Connection
 * notifications are passed on to the delegate for ports named exactly kWatchPortName and posted as
 * user notifications for every port, each withdrawn after kNotificationLifetime seconds. openPort
 * picks the first available port whose name contains kWatchPortName.
 */
#include "core/log.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "serial/posix_error.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port.h"

#include <any>

namespace strido {
namespace {

constexpr double kNotificationLifetime = 3.0;

// Gives an empty list when the key is missing or its value is not a SerialPortList, since the
// pointer form of std::any_cast returns null on a type mismatch.
SerialPortList portsIn(const Notification& notification, const char* key) {
    const auto found = notification.userInfo.find(key);
    if (found == notification.userInfo.end()) return {};
    const auto* ports = std::any_cast<SerialPortList>(&found->second);
    return ports != nullptr ? *ports : SerialPortList{};
}

std::string describe(const SerialPortList& ports) {
    std::string text = "(";
    for (std::size_t i = 0; i < ports.size(); ++i) text += (i > 0 ? ", " : "") + ports[i]->description();
    return text + ")";
}

std::string describe(const AvailablePortsChange& change) {
    // change.kind is used directly as an index into this table.
    static const char* const kinds[] = {"insertion", "removal", "setting"};
    std::string indexes;
    for (const auto index : change.indexes) indexes += (indexes.empty() ? "" : ", ") + std::to_string(index);
    return strprintf("{kind = %s; indexes = (%s); old = %s; new = %s}", kinds[change.kind], indexes.c_str(),
                     describe(change.oldPorts).c_str(), describe(change.newPorts).c_str());
}

}  // namespace

void TarnicManager::setSerialPortManager(SerialPortManager* manager) {
    if (manager == serialPortManager_) return;
    // The old observer is removed only if one was registered; a zero id means none.
    if (serialPortManager_ != nullptr && portsObserver_ != 0) serialPortManager_->removeAvailablePortsObserver(portsObserver_);
    portsObserver_ = 0;
    serialPortManager_ = manager;
    if (manager == nullptr) return;
    // The observer only logs each change to the available ports.
    portsObserver_ = manager->addAvailablePortsObserver([](const AvailablePortsChange& change) {
        Log::line("-[TarnicManager observeValueForKeyPath:ofObject:change:context:] SerialPortManager availablePorts");
        Log::line("Change dictionary: " + describe(change));
    });
}

// serialPort_ is held through a weak reference; the previous port is closed, and its delegate is
// cleared only if it still points to this manager.
void TarnicManager::setSerialPort(const std::shared_ptr<SerialPort>& port) {
    const auto current = serialPort_.lock();
    if (current == port) return;
    if (current) {
        current->close();
        if (current->delegate() == this) current->setDelegate(nullptr);
    }
    serialPort_ = port;
    if (port) port->setDelegate(this);
}

void TarnicManager::serialPortWasRemovedFromSystem(SerialPort& /*port*/) {
    // The fetch is ended before the port is dropped.
    portLostDuringFetch("was removed");
    setSerialPort(nullptr);
}

void TarnicManager::serialPortDidEncounterError(SerialPort& port, const ErrorValue& error) {
    Log::line(strprintf("Serial port %s encountered an error: %s (%s %ld)", port.description().c_str(),
                        error.localizedDescription().c_str(), error.domain.c_str(), error.code));
    // An error before the port opened is the open's own: the windows say what stands in the way.
    if (!hasOpenPort_ && error.domain == ErrorValue::kPosixDomain) portOpenError_ = static_cast<int>(error.code);
    // A pulled cable: no retry can reach the watch, so the fetch ends now.
    if (error.domain == ErrorValue::kPosixDomain && isDeviceGoneError(static_cast<int>(error.code)))
        portLostDuringFetch("went away");
}

void TarnicManager::serialPortWasOpened(SerialPort& port) {
    Log::line(port.description() + " was opened");
    hasOpenPort_ = true;
    portOpenError_ = 0;
}

void TarnicManager::serialPortWasClosed(SerialPort& port) {
    Log::line(port.description() + " was closed");
    // Only the port chosen by openPort counts; closing any other port leaves the fetch and
    // hasOpenPort_ alone.
    if (port.name() == currentOpenPortName_) portLostDuringFetch("was closed");
    if (port.name() == currentOpenPortName_) hasOpenPort_ = false;
}

void TarnicManager::serialPortsWereConnected(const Notification& notification) {
    const auto ports = portsIn(notification, ConnectedSerialPortsKey);
    Log::line("Ports were connected: " + describe(ports));
    for (const auto& port : ports) {
        // Unlike openPort, which matches a substring, this requires the exact name.
        if (port->name() != kWatchPortName) continue;
        if (auto* delegate = tarnicDelegate_.get()) delegate->deviceConnectState(port->name(), true);
    }
    postUserNotificationForConnectedPorts(ports);
}

void TarnicManager::serialPortsWereDisconnected(const Notification& notification) {
    const auto ports = portsIn(notification, DisconnectedSerialPortsKey);
    Log::line("Ports were disconnected: " + describe(ports));
    for (const auto& port : ports) {
        if (port->name() != kWatchPortName) continue;
        if (auto* delegate = tarnicDelegate_.get()) delegate->deviceConnectState(port->name(), false);
    }
    postUserNotificationForDisconnectedPorts(ports);
}

void TarnicManager::postUserNotificationForConnectedPorts(const SerialPortList& ports) {
    postUserNotifications(ports, "Serial Port Connected", "Serial Port %@ was connected to your Mac.");
}

void TarnicManager::postUserNotificationForDisconnectedPorts(const SerialPortList& ports) {
    postUserNotifications(ports, "Serial Port Disconnected", "Serial Port %@ was disconnected from your Mac.");
}

// With no centre nothing is posted; otherwise each port gets its own notification, its name
// filling the text's placeholder.
void TarnicManager::postUserNotifications(const SerialPortList& ports, const char* titleKey, const char* textKey) {
    auto* center = notifications_;
    if (center == nullptr) return;
    for (const auto& port : ports) {
        UserNotification notification;
        notification.title = TarnicLanguage::mainString(titleKey);
        notification.informativeText = formatText(TarnicLanguage::mainString(textKey), port->name());
        center->deliverNotification(notification);
    }
}

void TarnicManager::userNotificationCenterDidDeliverNotification(UserNotificationCenter& center,
                                                                 const UserNotification& notification) {
    // The handle is shared so the timer can erase its own id from withdrawals_; the id is stored
    // before the timer can run.
    auto handle = std::make_shared<MainLoop::TimerHandle>(0);
    *handle = loop_.schedule(kNotificationLifetime, [this, &center, notification, handle] {
        std::erase(withdrawals_, *handle);
        // Only the centre this manager was given is asked: a report from another may be gone by now.
        if (&center == notifications_) center.removeDeliveredNotification(notification);
    });
    withdrawals_.push_back(*handle);
}

bool TarnicManager::userNotificationCenterShouldPresentNotification(UserNotificationCenter& /*center*/,
                                                                   const UserNotification& /*notification*/) {
    // Every notification is shown.
    return true;
}

// ---- port choice ----

bool TarnicManager::openPort() {
    // True means a port was found and asked to open; whether the open worked arrives later through
    // serialPortWasOpened or serialPortDidEncounterError.
    if (serialPortManager_ == nullptr) return false;
    for (const auto& port : serialPortManager_->availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        currentOpenPortName_ = port->name();
        portOpenError_ = 0;
        setSerialPort(port);
        port->open();
        return true;
    }
    return false;
}

long TarnicManager::connectDeviceNum() const {
    if (serialPortManager_ == nullptr) return 0;
    long count = 0;
    for (const auto& port : serialPortManager_->availablePorts()) {
        // Counts every port whose name contains kWatchPortName, by the same substring test as
        // openPort.
        if (port->name().find(kWatchPortName) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace strido
