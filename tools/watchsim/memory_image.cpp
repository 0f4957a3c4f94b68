/*
 * Builds the simulated activity memory. It fills the memory from the seeded pattern generator, so
 * equal seeds give equal images, then overlays the two run-index pages with their sequence numbers
 * and upload marks.
 */
#include "tools/watchsim/memory_image.h"

#include "tools/watchsim/pattern_generator.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace strido {

namespace {

void fillPattern(Bytes& image, std::uint64_t seed) {
    PatternGenerator generator(seed);
    // Writes whole 8-byte words, which relies on the image size being a multiple of 8, as 8 MiB
    // is.
    for (std::size_t offset = 0; offset < image.size(); offset += sizeof(std::uint64_t)) {
        const std::uint64_t word = generator.next();
        std::memcpy(image.data() + offset, &word, sizeof word);
    }
}

void layRunIndexPage(Bytes& image, std::uint32_t pageAddress, const RunIndexPage& page) {
    std::uint8_t* base = image.data() + pageAddress;
    if (page.sequence == kEmptyRunIndexSequence) {
        std::fill_n(base, kRunIndexPageSize, 0xFF);
        return;
    }
    // The sequence goes into bytes 0 to 3, least significant byte first; bytes 4 to 15 keep the
    // pattern.
    for (int i = 0; i < 4; ++i) base[i] = static_cast<std::uint8_t>(page.sequence >> (8 * i));
    for (int run = 1; run <= kRunRecordCount; ++run) {
        std::uint8_t& first = base[kRunRecordOffset + kRunRecordSize * (run - 1)];
        // A record whose pattern byte happens to be 0x55 would read as marked, so it is changed to
        // 0x54 before the real marks are laid.
        if (first == kRunMarkedForUpload) first = 0x54;
    }
    for (int run : page.markedRuns) {
        if (run < 1 || run > kRunRecordCount) throw std::invalid_argument("run number outside 1..85");
        // Run 3 starts at offset 16 + 48 × 2 = 112, so at 0x9070 in page B. The 85 records end
        // exactly at 4096.
        base[kRunRecordOffset + kRunRecordSize * (run - 1)] = kRunMarkedForUpload;
    }
}

}  // namespace

Bytes makeMemoryImage(const MemoryImageOptions& options) {
    Bytes image(kActivityMemorySize);
    fillPattern(image, options.seed);
    layRunIndexPage(image, kRunIndexPageA, options.pageA);
    layRunIndexPage(image, kRunIndexPageB, options.pageB);
    return image;
}

}  // namespace strido
