#pragma once

#include "core/bytes.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>

namespace strido {

// Sparse memory of what was written, over a base content for bytes never written.
class FlashModel {
public:
    using BaseContent = std::function<std::uint8_t(std::uint32_t address)>;

    explicit FlashModel(BaseContent base) : base_(std::move(base)) {}

    void write(std::uint32_t address, const std::uint8_t* data, std::size_t size);
    std::uint8_t read(std::uint32_t address) const;
    // Written bytes joined into contiguous runs keyed by their first address.
    std::map<std::uint32_t, Bytes> writtenRuns() const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    struct Page {
        std::array<std::uint8_t, kPageSize> data{};
        std::bitset<kPageSize> written;
    };

    BaseContent base_;
    std::map<std::uint32_t, Page> pages_;
};

}  // namespace strido
