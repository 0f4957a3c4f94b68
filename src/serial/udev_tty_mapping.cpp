/*
 * Turns udev's view of one tty into a serial device entry, or rejects it: an entry needs a node
 * and a name, a parent unless it is rfcomm, and for ttyS slots a driver and a type other than 0,
 * which legacySerialType gets by opening the port and asking TIOCGSERIAL.
 */
#include "serial/udev_tty_mapping.h"

#include "core/ascii_text.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace strido {
namespace {

constexpr int kPortUnknown = 0;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isSiliconLabsBridge(const UdevTtyProperties& p) {
    return p.driver == "cp210x" || AsciiText::lowerCase(p.vendorId) == "10c4";
}

// "ttyUSB0" splits into base "ttyUSB" and suffix "0".
void splitName(const std::string& name, SerialDeviceInfo& info) {
    // Searches from the end for the last non-digit: for "ttyUSB12" it stops at 'B', rend minus it
    // is 6, giving base "ttyUSB" and suffix "12"; an all-digit name gives an empty base.
    const auto digits = std::find_if(name.rbegin(), name.rend(), [](unsigned char c) { return !std::isdigit(c); });
    const auto baseLength = static_cast<std::size_t>(name.rend() - digits);
    info.baseName = name.substr(0, baseLength);
    info.suffix = name.substr(baseLength);
}

}  // namespace

int legacySerialType(const std::string& devnode) {
    // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(devnode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kPortUnknown;
    serial_struct serial{};
    const int type = ::ioctl(fd, TIOCGSERIAL, &serial) == 0 ? serial.type : kPortUnknown;
    ::close(fd);
    return type;
}

std::optional<SerialDeviceInfo> serialDeviceInfoFromUdev(const UdevTtyProperties& p) {
    if (p.devnode.empty() || p.sysname.empty()) return std::nullopt;
    const bool bluetooth = startsWith(p.sysname, "rfcomm");
    // An rfcomm tty is a real link even where sysfs shows it without a parent.
    if (!p.hasParent && !bluetooth) return std::nullopt;
    if (startsWith(p.sysname, "ttyS") && (p.driver.empty() || p.serialType == kPortUnknown)) return std::nullopt;

    SerialDeviceInfo info;
    info.calloutPath = p.devnode;
    info.dialinPath = p.devnode;
    info.clientType = "IOSerialStream";
    if (isSiliconLabsBridge(p)) {
        info.ttyName = kWatchPortName;
        info.baseName = kWatchPortName;
    } else if (bluetooth) {
        // For example "rfcomm0" becomes "Bluetooth-rfcomm0", with base "Bluetooth-rfcomm" and
        // suffix "0".
        info.ttyName = "Bluetooth-" + p.sysname;
        splitName(info.ttyName, info);
    } else {
        info.ttyName = p.sysname;
        splitName(p.sysname, info);
    }
    return info;
}

}  // namespace strido
