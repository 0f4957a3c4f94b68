#pragma once

#include "core/life_token.h"
#include "core/main_loop.h"
#include "core/wakeup_fd.h"
#include "serial/device_change_handler.h"
#include "serial/serial_device_info.h"

#include <memory>
#include <thread>
#include <vector>

namespace strido {

// The system's serial ports as udev knows them: an enumeration of the "tty" subsystem and a monitor
// whose add and remove events reach the handler on the main thread.
class UdevDeviceSource {
public:
    UdevDeviceSource(MainLoop& loop, DeviceChangeHandler handler);
    ~UdevDeviceSource();
    UdevDeviceSource(const UdevDeviceSource&) = delete;
    UdevDeviceSource& operator=(const UdevDeviceSource&) = delete;

    // Starts the monitor, then lists what is present, so nothing plugged in meanwhile is missed.
    std::vector<SerialDeviceInfo> start();

    // A one-off listing, without monitoring.
    static std::vector<SerialDeviceInfo> listDevices();

    struct Handles;

private:
    void watch();

    DeviceChangeHandler handler_;
    std::unique_ptr<Handles> handles_;
    WakeupFd stop_;
    std::thread thread_;
    const LoopHandle loop_;
    LifeToken life_;
};

}  // namespace strido
