// The firmware file's image table: counts, sizes and offsets straight from a downloaded file.
#include "device/tarnic_firmware_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    const Bytes file(data, data + size);
    std::string why;
    const auto images = TarnicFirmwareFile::parse(file, why);
    if (!images) return 0;
    for (const auto& image : *images) {
        // Every image the parser accepts lies wholly inside the file and is not empty.
        if (image.fwDataLen == 0 || std::uint64_t{image.fwReadAddrFromNewFWFile} + image.fwDataLen > size) std::abort();
    }
    return 0;
}
