#include "watch_flash.h"

#include "device/tarnic_firmware_file.h"

#include <algorithm>
#include <string>

namespace strido::test {

bool flashHoldsFirmware(const WatchSimulator& watch, const Bytes& firmwareFile) {
    std::string why;
    const auto images = TarnicFirmwareFile::parse(firmwareFile, why);
    if (!images) return false;
    const auto flash = watch.flash();
    for (const auto& image : *images) {
        const auto found = flash.find(image.fwWriteAddrToDevice);
        if (found == flash.end() || found->second.size() < image.fwDataLen) return false;
        const auto from = firmwareFile.begin() + image.fwReadAddrFromNewFWFile;
        if (!std::equal(from, from + image.fwDataLen, found->second.begin())) return false;
    }
    return true;
}

}  // namespace strido::test
