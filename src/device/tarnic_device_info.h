#pragma once

#include "device/tarnic_device_types.h"

#include <string>

namespace strido {

// The watch's identity as last read from its information and memory replies.
struct TarnicDeviceInfo {
    std::string timeZone;
    std::string fwVerion;
    std::string bootLoaderVersion;
    std::string modelName;
    int memoryUsage = 0;
    int eDeviceName = TarnicDeviceUnknown;
};

}  // namespace strido
