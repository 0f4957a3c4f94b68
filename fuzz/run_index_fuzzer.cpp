// The run index pages of a fetched dl.bin: two sequence numbers choose a page whose records are marked.
#include "device/tarnic_run_index.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    // The two 4-byte sequence numbers come first, so shorter inputs are skipped.
    if (size < 8) return 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::memcpy(&first, data, 4);
    std::memcpy(&second, data + 4, 4);
    (void)TarnicRunIndex::choosePage(first, second);
    // Page bytes beyond the input stay 0xFF.
    std::vector<std::uint8_t> page(TarnicRunIndex::kPageSize, 0xFF);
    std::memcpy(page.data(), data + 8, std::min<std::size_t>(size - 8, page.size()));
    const auto runs = TarnicRunIndex::markedRuns(page.data());
    // Marked runs must lie between 1 and kRecordCount and rise strictly, so none repeats.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i] < 1 || runs[i] > TarnicRunIndex::kRecordCount || (i > 0 && runs[i] <= runs[i - 1])) std::abort();
    }
    const Bytes record = TarnicRunIndex::uploadRecord(runs);
    // The upload record has a fixed size, however many runs are marked.
    if (record.size() != TarnicRunIndex::kUploadRecordSize) std::abort();
    return 0;
}
