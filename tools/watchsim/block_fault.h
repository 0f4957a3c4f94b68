#pragma once

#include <optional>
#include <string>

namespace strido {

// What goes wrong with the answer to a read of one 32 KiB block of the activity memory.
enum class BlockFaultKind {
    Drop,           // no answer at all
    Late,           // the whole answer, held back (WatchFaults::lateSeconds)
    CutShort,       // only the first half of the answer
    CorruptHeader,  // one byte of the header echo flipped
    CorruptData,    // one bit of one data byte flipped: nothing in the answer shows it
    Surplus,        // eight bytes of 0xEE after the answer
};

struct BlockFault {
    BlockFaultKind kind = BlockFaultKind::Drop;
    unsigned block = 0;   // address / 0x8000
    bool always = false;  // every read of this block and of every later one; else the first read of it only
};

// The names the simulator's command line uses for the block faults.
std::optional<BlockFaultKind> blockFaultKindNamed(const std::string& name);

}  // namespace strido
