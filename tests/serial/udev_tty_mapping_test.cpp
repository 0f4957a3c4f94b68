/*
 * Checks with a table how udev tty properties map to a serial device entry. Each case gives the
 * properties, whether an entry is expected, and the expected tty name, base name and suffix. A
 * second test builds legacy ttyS slots whose serial type comes from legacySerialType on nodes that
 * cannot be asked, and expects no entry for any of them.
 */
#include "serial/udev_tty_mapping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace strido {
namespace {

// The three strings are checked only when listed is true.
struct MappingCase {
    const char* name;
    UdevTtyProperties properties;
    bool listed;
    const char* ttyName;
    const char* baseName;
    const char* suffix;
};

class UdevTtyMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(UdevTtyMappingTest, MapsPropertiesToTheRegistryEntry) {
    const MappingCase& c = GetParam();
    // An empty result means the tty is not offered as a port.
    const auto info = serialDeviceInfoFromUdev(c.properties);
    ASSERT_EQ(info.has_value(), c.listed);
    if (!c.listed) return;
    EXPECT_EQ(info->ttyName, c.ttyName);
    EXPECT_EQ(info->baseName, c.baseName);
    EXPECT_EQ(info->suffix, c.suffix);
    // Both path fields must hold the device node.
    EXPECT_EQ(info->calloutPath, c.properties.devnode);
    EXPECT_EQ(info->dialinPath, c.properties.devnode);
    EXPECT_EQ(info->clientType, "IOSerialStream");
}

// The cp210x driver, or vendor 10c4 in either case, gets the fixed name. Other bridges keep the
// kernel name, split into base and digit suffix, and rfcomm gets a prefix. A ttyS slot is listed
// with type 4 but not with type 0 or with no driver, and an empty device node is never listed.
INSTANTIATE_TEST_SUITE_P(
    Table, UdevTtyMappingTest,
    ::testing::Values(
        MappingCase{"cp210x_bridge_is_the_watch", {"ttyUSB0", "/dev/ttyUSB0", true, "cp210x", "10c4", -1}, true,
                    "SLAB_USBtoUART", "SLAB_USBtoUART", ""},
        MappingCase{"cp210x_driver_under_another_vendor_id", {"ttyUSB3", "/dev/ttyUSB3", true, "cp210x", "1234", -1},
                    true, "SLAB_USBtoUART", "SLAB_USBtoUART", ""},
        MappingCase{"silicon_labs_vendor_id_in_capitals", {"ttyUSB1", "/dev/ttyUSB1", true, "usbserial_generic", "10C4", -1},
                    true, "SLAB_USBtoUART", "SLAB_USBtoUART", ""},
        MappingCase{"ftdi_bridge_keeps_kernel_name", {"ttyUSB2", "/dev/ttyUSB2", true, "ftdi_sio", "0403", -1}, true,
                    "ttyUSB2", "ttyUSB", "2"},
        MappingCase{"cdc_acm_keeps_kernel_name", {"ttyACM0", "/dev/ttyACM0", true, "cdc_acm", "2341", -1}, true,
                    "ttyACM0", "ttyACM", "0"},
        MappingCase{"bluetooth_serial_is_named_bluetooth", {"rfcomm0", "/dev/rfcomm0", false, "", "", -1}, true,
                    "Bluetooth-rfcomm0", "Bluetooth-rfcomm", "0"},
        MappingCase{"real_uart_on_ttyS", {"ttyS0", "/dev/ttyS0", true, "serial8250", "", 4}, true, "ttyS0", "ttyS",
                    "0"},
        MappingCase{"legacy_ttyS_slot_without_uart", {"ttyS5", "/dev/ttyS5", true, "serial8250", "", 0}, false, "", "",
                    ""},
        MappingCase{"ttyS_without_driver", {"ttyS1", "/dev/ttyS1", true, "", "", 4}, false, "", "", ""},
        MappingCase{"virtual_console_has_no_parent", {"tty1", "/dev/tty1", false, "", "", -1}, false, "", "", ""},
        MappingCase{"no_device_node", {"ttyUSB0", "", true, "cp210x", "10c4", -1}, false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A legacy slot is listed only when it answers as a UART: one that cannot be opened (gone, or not
// ours to open) or cannot be asked (no serial driver behind it) is not a port.
TEST(LegacySerialTypeTest, SlotThatCannotBeOpenedOrAskedIsNotAPort) {
    const std::string regularFile = ::testing::TempDir() + "strido-not-a-tty";
    std::ofstream(regularFile) << "x";
    // The three nodes are a missing path, a regular file and /dev/null, a character device that is
    // not a serial line.
    for (const std::string& devnode : {std::string("/nonexistent/ttyS4"), regularFile, std::string("/dev/null")}) {
        const UdevTtyProperties slot{"ttyS4", devnode, true, "serial8250", "", legacySerialType(devnode)};
        EXPECT_FALSE(serialDeviceInfoFromUdev(slot)) << devnode;
    }
    // Removes the temporary file so repeated runs start clean.
    std::remove(regularFile.c_str());
}

}  // namespace
}  // namespace strido
