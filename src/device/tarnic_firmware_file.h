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
    // No image the watch takes is larger than its largest memory, the 8 MiB activity memory.
    static constexpr std::uint32_t kMaxImageSize = 8u << 20;
    // The largest file that can hold what the watch takes: the two tables and ten of the largest
    // images, each with its header. A larger file is refused before a byte of it is read.
    static constexpr std::uint64_t kMaxFileSize =
        kOffsetTable + 4 * kMaxImages + std::uint64_t{kMaxImages} * (kImageHeaderSize + kMaxImageSize);

    // Why a file was not taken, for the words each front end has for it.
    enum class Problem {
        None,
        Unreadable,  // missing, or it cannot be read
        NotAFile,    // a symbolic link, a FIFO, a device or a folder
        TooLarge,    // larger than kMaxFileSize
        Malformed,   // its tables do not describe images within it (parse)
    };

    // Reads the firmware file at path through the bounded reader (FolderFile::readAll: a regular file,
    // not a link, of at most kMaxFileSize bytes) and parses it. Nothing when it is refused: problem
    // and why (in words) say why.
    static std::optional<Bytes> read(const std::string& path, Problem& problem, std::string& why);

    // The images to write, in file order; nothing when the file cannot be written as a whole
    // (no images or more than ten, an empty image or one over kMaxImageSize, tables or image bytes past
    // the end of the file). why
    // says which.
    static std::optional<std::vector<TarnicFWImageEntry>> parse(const Bytes& file, std::string& why);

    static std::uint64_t totalSize(const std::vector<TarnicFWImageEntry>& images);
};

}  // namespace strido
