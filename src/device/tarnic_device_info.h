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
    // The percentage of the activity memory in use; the watch may report anything, and a value past
    // 100 (or below 0) is no reading.
    int memoryUsage = 0;
    int eDeviceName = TarnicDeviceUnknown;

    static bool isMemoryUsage(int percent) { return percent >= 0 && percent <= 100; }
};

}  // namespace strido
