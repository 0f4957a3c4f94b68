/*
 * Merges udev's serial ports with the links scanned from the virtual-device folder, and finds a
 * device by path in that merged list. The folder is left out whenever it fails the trust check.
 */
#include "serial/device_registry.h"

#include "serial/udev_device_source.h"
#include "serial/virtual_device_folder.h"

namespace strido {

std::vector<SerialDeviceInfo> DeviceRegistry::allDevices() {
    auto devices = UdevDeviceSource::listDevices();
    const std::string folder = VirtualDeviceFolder::defaultFolder();
    if (!VirtualDeviceFolder::trusted(folder, false)) return devices;
    for (const auto& [name, info] : VirtualDeviceFolder::scan(folder)) devices.push_back(info);
    return devices;
}

std::optional<SerialDeviceInfo> DeviceRegistry::deviceFromBSDPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Each lookup builds the whole list again, so a device that arrived a moment ago is found.
    for (const auto& device : allDevices()) {
        if (device.calloutPath == path || device.dialinPath == path) return device;
    }
    return std::nullopt;
}

}  // namespace strido
