#pragma once

#include "core/main_loop.h"
#include "core/sleep_watch.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strido {

using SerialPortList = std::vector<std::shared_ptr<SerialPort>>;

// Broadcasts on NotificationCenter::defaultCenter(), with the manager as sender; the user-information
// value is a SerialPortList.
inline constexpr const char* SerialPortWasConnectedNotification = "SerialPortWasConnectedNotification";
inline constexpr const char* SerialPortWasDisconnectedNotification = "SerialPortWasDisconnectedNotification";
inline constexpr const char* ConnectedSerialPortsKey = "ConnectedSerialPortsKey";
inline constexpr const char* DisconnectedSerialPortsKey = "DisconnectedSerialPortsKey";

// Posted on NotificationCenter::defaultCenter() by the application as it ends; the manager then closes
// every port and stops following devices.
inline constexpr const char* ApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";

// A change of availablePorts, as an observer of the list sees it.
struct AvailablePortsChange {
    enum Kind { Insertion, Removal, Setting } kind;
    std::vector<std::size_t> indexes;
    SerialPortList oldPorts;
    SerialPortList newPorts;
};

// The one object that knows which serial devices the system has; lists them at start, follows
// arrivals and removals (udev and the virtual-device folder), closes ports around sleep and tears
// them down at termination. Handlers run on the main thread.
//
// This header is the contract the device manager codes against; the serial layer owns its body.
class SerialPortManager {
public:
    using PortsObserver = std::function<void(const AvailablePortsChange&)>;
    using ObserverToken = std::uint64_t;

    // Where the manager looks for devices.
    struct Options {
        std::string deviceFolder;  // the virtual-device folder; empty for none
        bool useUdev = true;
        // Closes the ports around sleep when given; the program hands in the system's own watcher.
        SleepWatchStarter followSystemSleep;
        // The first listing (a scan of every serial device the system has) and following arrivals,
        // removals and sleep wait for the first use of the list, or for start(): a program that shows a
        // window first lists once the window is up.
        bool listOnFirstUse = false;

        // What the program uses: udev, the given sleep watcher, and the folder named by
        // STRIDORUN_DEVICE_DIR (else $XDG_RUNTIME_DIR/stridorun/devices, else /tmp/stridorun-<uid>/devices).
        static Options fromEnvironment(SleepWatchStarter followSystemSleep);
    };

    // The program makes one, with Options::fromEnvironment(...); tests make theirs with a device folder of
    // their choosing, no udev and no logind. Sources report on the given loop, which outlives the manager.
    SerialPortManager(MainLoop& loop, Options options);
    ~SerialPortManager();
    SerialPortManager(const SerialPortManager&) = delete;
    SerialPortManager& operator=(const SerialPortManager&) = delete;

    const SerialPortList& availablePorts() const;
    std::size_t countOfAvailablePorts() const;
    std::shared_ptr<SerialPort> objectInAvailablePortsAtIndex(std::size_t index) const;

    // Lists the ports present and follows devices and sleep from now on; does nothing when done already
    // or after the application's end. Observers hear only of changes after this first listing.
    void start();

    ObserverToken addAvailablePortsObserver(PortsObserver observer);
    void removeAvailablePortsObserver(ObserverToken token);

    // Handlers of the registry, sleep/wake and termination events.
    void serialPortsWerePublished(const std::vector<SerialDeviceInfo>& devices);
    void serialPortsWereTerminated(const std::vector<SerialDeviceInfo>& devices);
    void systemWillSleep();
    void systemDidWake();
    void applicationWillTerminate();

    struct State;

private:
    void devicesChanged(const std::vector<SerialDeviceInfo>& arrived, const std::vector<SerialDeviceInfo>& left);
    void appendPorts(const SerialPortList& ports);
    void removePorts(const SerialPortList& ports);
    void setAvailablePorts(SerialPortList ports);
    void notifyObservers(const AvailablePortsChange& change);
    void stopFollowingDevices();

    std::unique_ptr<State> state_;
};

}  // namespace strido
