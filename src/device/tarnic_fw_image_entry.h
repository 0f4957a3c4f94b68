#pragma once

#include <cstdint>

namespace strido {

// One image of a firmware file: which file bytes go to which device address.
struct TarnicFWImageEntry {
    std::uint32_t fwReadAddrFromNewFWFile = 0;
    std::uint32_t fwDataLen = 0;
    std::uint32_t fwWriteAddrToDevice = 0;

    bool operator==(const TarnicFWImageEntry&) const = default;
};

}  // namespace strido
