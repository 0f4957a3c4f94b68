#pragma once

#include <string>

namespace strido {

// The name the watch's Silicon Labs bridge goes by: a port is the watch's when its name holds it.
inline constexpr const char* kWatchPortName = "SLAB_USBtoUART";

// What the device registry knows of one serial device: the six string properties a port reads.
// On Linux the callout and dial-in paths are the same device node (or, for a virtual device, the
// target of its link).
struct SerialDeviceInfo {
    std::string calloutPath;  // "IOCalloutDevice"
    std::string dialinPath;   // "IODialinDevice"
    std::string ttyName;      // "IOTTYDevice": the port's name, "SLAB_USBtoUART" for the watch
    std::string baseName;     // "IOTTYBaseName"
    std::string suffix;       // "IOTTYSuffix"
    std::string clientType;   // "IOSerialBSDClientType"

    bool operator==(const SerialDeviceInfo&) const = default;
};

}  // namespace strido
