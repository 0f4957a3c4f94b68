/*
 * Keeps written bytes in 4 KiB pages that are created on first write, each with one bit per byte
 * marking what was written. Reads of unwritten bytes fall through to the base content function,
 * and writtenRuns reassembles the written bytes in address order.
 */
#include "tools/watchsim/flash_model.h"

namespace strido {

void FlashModel::write(std::uint32_t address, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // A write may span pages: 4 bytes at address 4094 fill offsets 4094 and 4095 of page 0,
        // then offsets 0 and 1 of page 1.
        Page& page = pages_[at / kPageSize];
        page.data[at % kPageSize] = data[i];
        page.written.set(at % kPageSize);
    }
}

std::uint8_t FlashModel::read(std::uint32_t address) const {
    const auto found = pages_.find(address / kPageSize);
    if (found != pages_.end() && found->second.written.test(address % kPageSize))
        return found->second.data[address % kPageSize];
    return base_(address);
}

std::map<std::uint32_t, Bytes> FlashModel::writtenRuns() const {
    std::map<std::uint32_t, Bytes> runs;
    Bytes* open = nullptr;
    std::uint64_t nextAddress = 0;
    for (const auto& [index, page] : pages_) {
        for (std::uint32_t offset = 0; offset < kPageSize; ++offset) {
            if (!page.written.test(offset)) {
                open = nullptr;
                continue;
            }
            const std::uint64_t address = static_cast<std::uint64_t>(index) * kPageSize + offset;
            // A run continues across a page boundary when the addresses are adjacent. Map elements
            // do not move on insert, so the open pointer stays valid.
            if (!open || address != nextAddress) open = &runs[static_cast<std::uint32_t>(address)];
            open->push_back(page.data[offset]);
            nextAddress = address + 1;
        }
    }
    return runs;
}

}  // namespace strido
