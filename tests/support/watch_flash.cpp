/*
 * Checks that a firmware file's images are present in a flash map keyed by write address. The
 * simulator overload only forwards its flash. The map overload parses the file, then for each
 * image looks up the exact write address, requires at least the image's length there, and compares
 * those bytes with the file's bytes starting at the image's read offset. Bytes beyond the image at
 * that address are allowed.
 */
#include "watch_flash.h"

#include "device/tarnic_firmware_file.h"

#include <algorithm>
#include <string>

namespace strido::test {

::testing::AssertionResult flashHoldsFirmware(const WatchSimulator& watch, const Bytes& firmwareFile) {
    return flashHoldsFirmware(watch.flash(), firmwareFile);
}

::testing::AssertionResult flashHoldsFirmware(const std::map<std::uint32_t, Bytes>& flash, const Bytes& firmwareFile) {
    std::string why;
    const auto images = TarnicFirmwareFile::parse(firmwareFile, why);
    if (!images) return ::testing::AssertionFailure() << "the firmware file does not parse: " << why;
    for (const auto& image : *images) {
        // The stored block must start exactly at the write address; an image that lies inside a
        // block keyed at a lower address counts as missing.
        const auto found = flash.find(image.fwWriteAddrToDevice);
        if (found == flash.end()) {
            return ::testing::AssertionFailure() << "nothing written at 0x" << std::hex << image.fwWriteAddrToDevice;
        }
        // This check comes before the comparison so std::equal never reads past the stored bytes.
        // Example: 100 bytes stored for a 128-byte image fails here as "100 of the image's 128".
        if (found->second.size() < image.fwDataLen) {
            return ::testing::AssertionFailure() << found->second.size() << " of the image's " << image.fwDataLen
                                                 << " bytes written at 0x" << std::hex << image.fwWriteAddrToDevice;
        }
        const auto from = firmwareFile.begin() + image.fwReadAddrFromNewFWFile;
        if (!std::equal(from, from + image.fwDataLen, found->second.begin())) {
            return ::testing::AssertionFailure() << "the flash at 0x" << std::hex << image.fwWriteAddrToDevice
                                                 << " differs from the file's image";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace strido::test
