#pragma once

#include "device/tarnic_device_types.h"

#include <cstdint>

namespace strido {

// The next boot-loader frame and the counters of the running transfer.
struct TarnicWatchCmd {
    std::uint8_t cmd = 0;
    std::int32_t deviceBeginAddr = 0;
    std::uint32_t length = 0;
    // Bytes done (or the read offset in the source) and the value at which the transfer is complete;
    // doubles because the delegate reports them as such, always whole numbers far below 2^53.
    double readDataLen = 0;
    std::int32_t loop = 0;
    double dataLen = 0;
    std::int32_t eModeCommand = TarnicJobNone;
    std::uint64_t expectReadLen = 0;
    std::uint64_t fwTotalWriteLen = 0;
};

}  // namespace strido
