#pragma once

#include "serial/serial_device_info.h"

#include <optional>
#include <string>
#include <vector>

namespace strido {

// The system's serial devices: udev's ports and the virtual-device folder's links.
class DeviceRegistry {
public:
    static std::vector<SerialDeviceInfo> allDevices();
    // The first device whose callout or dial-in path equals path; nothing for an empty path.
    static std::optional<SerialDeviceInfo> deviceFromBSDPath(const std::string& path);
};

}  // namespace strido
