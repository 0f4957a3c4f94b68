#pragma once

#include "serial/serial_device_info.h"

#include <optional>
#include <string>

namespace strido {

// What udev tells about one device of the "tty" subsystem, gathered by the thin udev layer.
struct UdevTtyProperties {
    std::string sysname;     // "ttyUSB0"
    std::string devnode;     // "/dev/ttyUSB0"
    bool hasParent = false;  // a device behind it: USB interface, PCI or platform device
    std::string driver;      // first driver up the parent chain: "cp210x", "cdc_acm", "serial8250"
    std::string vendorId;    // USB idVendor, lower-case hex: "10c4"; empty when not on USB
    // The TIOCGSERIAL type of a legacy "ttyS" port (0 is PORT_UNKNOWN); -1 when it was not asked.
    int serialType = -1;
};

// The TIOCGSERIAL type of a legacy "ttyS" slot. Such slots exist whether or not a UART sits behind
// them and only the port itself can tell; a slot that cannot be opened or asked reads as PORT_UNKNOWN,
// since nobody could use it either.
int legacySerialType(const std::string& devnode);

// The registry entry for a tty, or nothing for a tty that is no serial port we list: virtual consoles
// and other parentless ttys, and legacy "ttyS" slots with no UART behind them.
std::optional<SerialDeviceInfo> serialDeviceInfoFromUdev(const UdevTtyProperties& properties);

}  // namespace strido
