#pragma once

#include "serial/serial_device_info.h"

#include <functional>
#include <vector>

namespace strido {

// What a device source reports on the main thread: devices that arrived and devices that left.
using DeviceChangeHandler =
    std::function<void(const std::vector<SerialDeviceInfo>& arrived, const std::vector<SerialDeviceInfo>& left)>;

}  // namespace strido
