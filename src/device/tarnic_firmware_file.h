#pragma once

#include "core/bytes.h"
#include "device/tarnic_fw_image_entry.h"

#include <optional>
#include <string>
#include <vector>

namespace strido {

// The image table at the head of a firmware file: N, ten sizes, then the offsets.
class TarnicFirmwareFile {
public:
    static constexpr std::uint32_t kMaxImages = 10;
    static constexpr std::size_t kSizeTable = 4;
    static constexpr std::size_t kOffsetTable = 44;
    static constexpr std::uint32_t kHeaderedLowAddress = 0x00040000;
    static constexpr std::uint32_t kHeaderedFlashAddress = 0x08000000;
    static constexpr std::uint32_t kImageHeaderSize = 16;

    // The images to write, in file order; nothing when the file cannot be written as a whole
    // (no images or more than ten, an empty image, tables or image bytes past the end of the file). why
    // says which.
    static std::optional<std::vector<TarnicFWImageEntry>> parse(const Bytes& file, std::string& why);

    static std::uint64_t totalSize(const std::vector<TarnicFWImageEntry>& images);
};

}  // namespace strido
