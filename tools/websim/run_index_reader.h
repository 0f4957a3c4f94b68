#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace strido {

// Reads the run index of an activity memory image ("dl.bin"): two copies at 0x8000 and 0x9000, the
// newer one (by sequence number) in use, 85 records of 48 bytes whose first byte 0x55 marks a run.
class RunIndexReader {
public:
    static constexpr std::size_t kPageA = 0x8000;
    static constexpr std::size_t kPageB = 0x9000;
    static constexpr std::size_t kRecordOffset = 16;
    static constexpr std::size_t kRecordSize = 48;
    static constexpr int kRecordCount = 85;
    static constexpr std::uint8_t kMarked = 0x55;
    static constexpr std::uint32_t kEmptyPage = 0xFFFFFFFF;

    // The page in use, or none (both empty, equal sequence numbers, or an image too short to hold both).
    static std::optional<std::size_t> pageInUse(std::string_view image);
    // Numbers (1 to 85) of the marked runs on the page in use.
    static std::vector<int> markedRuns(std::string_view image);
    // The 48 bytes of run `run` on the page in use; empty when there is no page.
    static std::string_view record(std::string_view image, int run);
};

}  // namespace strido
