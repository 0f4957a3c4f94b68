#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

namespace strido {

// Builds a firmware file in the watch's image-table format: N at 0, image sizes at 4 + 4k, image file
// offsets at 44 + 4k (all little-endian), then the images. The simulator serves two images: one for
// 0x00040000 and one for 0x08000000, each with the 16-byte header those addresses carry, so a client
// exercises both header rules. The content is deterministic for a given version and device kind.
class FirmwareFileBuilder {
public:
    static constexpr std::uint32_t kAddressLow = 0x00040000;
    static constexpr std::uint32_t kAddressFlash = 0x08000000;
    static constexpr std::size_t kTableSize = 84;

    static std::string build(const std::string& version, int deviceKind);
};

}  // namespace strido
