/*
 * Reads the run index of an activity memory image in place, without copying it. pageInUse picks
 * the page, and both markedRuns and record call it again before using that page. readLe32 reads
 * four bytes least significant first: the bytes 01 00 00 00 give 1.
 */
#include "tools/websim/run_index_reader.h"

namespace strido {
namespace {

std::uint32_t readLe32(std::string_view image, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(image[offset + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

// The image must reach past the whole second page. Otherwise the higher sequence number wins, and
// an all-ones word counts as empty. Example: a=5, b=6 gives kPageB, and a=kEmptyPage, b=3 gives
// kPageB as well.
std::optional<std::size_t> RunIndexReader::pageInUse(std::string_view image) {
    if (image.size() < kPageB + 4096) return std::nullopt;
    const std::uint32_t a = readLe32(image, kPageA);
    const std::uint32_t b = readLe32(image, kPageB);
    if (a == b) return std::nullopt;  // both empty, or no way to tell which copy is newer
    if (a == kEmptyPage) return kPageB;
    if (b == kEmptyPage) return kPageA;
    return a < b ? kPageB : kPageA;
}

std::vector<int> RunIndexReader::markedRuns(std::string_view image) {
    std::vector<int> runs;
    const auto page = pageInUse(image);
    if (!page) return runs;
    // Run numbers start at 1, matching record(). The first byte of each record is compared with
    // kMarked.
    for (int i = 1; i <= kRecordCount; ++i) {
        if (static_cast<std::uint8_t>(record(image, i)[0]) == kMarked) runs.push_back(i);
    }
    return runs;
}

std::string_view RunIndexReader::record(std::string_view image, int run) {
    const auto page = pageInUse(image);
    if (!page || run < 1 || run > kRecordCount) return {};
    // For run r the record starts at page + 16 + 48*(r-1). Run 85 ends at page + 4096, which the
    // size check in pageInUse guarantees is inside the image.
    return image.substr(*page + kRecordOffset + kRecordSize * static_cast<std::size_t>(run - 1), kRecordSize);
}

}  // namespace strido
