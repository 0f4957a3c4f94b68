#pragma once

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strido {

// The watch's activity memory: 8 MiB read from device address 0 in 256 blocks of 32 KiB.
inline constexpr std::size_t kActivityMemorySize = 8u * 1024u * 1024u;
// The two copies of the run index and their layout.
inline constexpr std::uint32_t kRunIndexPageA = 0x8000;
inline constexpr std::uint32_t kRunIndexPageB = 0x9000;
inline constexpr std::size_t kRunIndexPageSize = 4096;
inline constexpr std::size_t kRunRecordOffset = 16;
inline constexpr std::size_t kRunRecordSize = 48;
inline constexpr int kRunRecordCount = 85;
inline constexpr std::uint8_t kRunMarkedForUpload = 0x55;
inline constexpr std::uint32_t kEmptyRunIndexSequence = 0xFFFFFFFF;

// One copy of the run index. A page whose sequence is kEmptyRunIndexSequence is erased: all 0xFF.
struct RunIndexPage {
    std::uint32_t sequence = kEmptyRunIndexSequence;
    std::vector<int> markedRuns;  // run numbers 1..85 whose record starts with 0x55
};

struct MemoryImageOptions {
    std::uint64_t seed = 1;
    RunIndexPage pageA{5, {}};       // at 0x8000
    RunIndexPage pageB{6, {3, 10}};  // at 0x9000: the newer copy, so the one in use
};

// Builds the 8 MiB image: a deterministic pattern from the seed, with the two run-index pages laid
// over it. Unmarked run records never start with 0x55, so only the listed runs read as marked.
Bytes makeMemoryImage(const MemoryImageOptions& options);

}  // namespace strido
