/*
 * Checks a firmware file's image table and turns it into a list of image entries. The file opens
 * with a little-endian image count, then a fixed table of ten sizes, then one offset per image.
 * read loads the file through a bounded reader and maps a refused read onto a Problem and its
 * words. It then runs parse, so only a file whose tables describe images inside it is returned.
 * Callers parse those bytes again to get the entries, and totalSize sums their lengths.
 */
#include "device/tarnic_firmware_file.h"

#include "core/folder_file.h"
#include "core/log.h"

#include <cerrno>
#include <cstring>

namespace strido {

std::optional<std::vector<TarnicFWImageEntry>> TarnicFirmwareFile::parse(const Bytes& file, std::string& why) {
    if (file.size() < kSizeTable) {
        why = "the firmware file is too short to hold its image count";
        return std::nullopt;
    }
    // The count is the first 4 bytes; the size table starts right after it, at kSizeTable.
    const std::uint32_t count = getLe32(file.data());
    if (count == 0 || count > kMaxImages) {
        why = strprintf("the firmware file names %u images (1 to %u are possible)", count, kMaxImages);
        return std::nullopt;
    }
    // The offset table grows with the count: 3 images need 44 + 12 = 56 bytes.
    if (file.size() < kOffsetTable + 4 * std::size_t{count}) {
        why = "the firmware file is too short to hold its image table";
        return std::nullopt;
    }
    std::vector<TarnicFWImageEntry> images;
    for (std::uint32_t k = 0; k < count; ++k) {
        // 64-bit arithmetic: offsets and sizes come from the file and may be anything.
        std::uint64_t start = getLe32(file.data() + kOffsetTable + 4 * k);
        std::uint64_t end = start + getLe32(file.data() + kSizeTable + 4 * k);
        // The first 4 bytes of each image must be in the file, since they name its device address.
        if (start + 4 > file.size()) {
            why = strprintf("image %u of the firmware file begins past its end", k);
            return std::nullopt;
        }
        const std::uint32_t address = getLe32(file.data() + start);
        // The address word picks the header layout. For the low address the size counts only what
        // follows the 16-byte header. For the flash address the size includes the header: offset
        // 100 with size 50 becomes bytes 116 to 150, 34 long.
        if (address == kHeaderedLowAddress) {
            start += kImageHeaderSize;
            end += kImageHeaderSize;
        } else if (address == kHeaderedFlashAddress) {
            start += kImageHeaderSize;
        }
        // end falls below start when a flash image's size is under 16.
        if (end < start || end > file.size()) {
            why = strprintf("image %u of the firmware file reaches past its end", k);
            return std::nullopt;
        }
        if (end - start > kMaxImageSize) {
            why = strprintf("image %u of the firmware file is larger than any firmware the watch can take", k);
            return std::nullopt;
        }
        if (end == start) {
            // Nothing to write: the watch would never confirm the image, and every retry would fail alike.
            why = strprintf("image %u of the firmware file is empty", k);
            return std::nullopt;
        }
        images.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start), address});
    }
    return images;
}

std::optional<Bytes> TarnicFirmwareFile::read(const std::string& path, Problem& problem, std::string& why) {
    auto data = FolderFile::readAll(path, kMaxFileSize);
    if (!data) {
        // errno is kept at once, before any later call can change it.
        const int error = errno;
        if (error == EFBIG) {
            problem = Problem::TooLarge;
            why = strprintf("it is larger than any firmware the watch can take (%llu bytes at most)",
                            static_cast<unsigned long long>(kMaxFileSize));
        } else if (error == ELOOP) {
            problem = Problem::NotAFile;
            why = "it is a symbolic link; name the firmware file itself";
        } else if (error == ENXIO) {
            problem = Problem::NotAFile;
            why = "it is not a regular file (a FIFO, a device or a folder)";
        } else {
            problem = Problem::Unreadable;
            why = std::strerror(error);
        }
        return std::nullopt;
    }
    if (!parse(*data, why)) {
        problem = Problem::Malformed;
        return std::nullopt;
    }
    problem = Problem::None;
    return data;
}

std::uint64_t TarnicFirmwareFile::totalSize(const std::vector<TarnicFWImageEntry>& images) {
    std::uint64_t total = 0;
    for (const auto& image : images) total += image.fwDataLen;
    return total;
}

}  // namespace strido
