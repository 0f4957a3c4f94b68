/*
 * Turns the simulator's command-line fault names into BlockFaultKind values through a fixed table
 * built once. A name not in the table, including one in a different case, gives nullopt.
 */
#include "tools/watchsim/block_fault.h"

#include <map>

namespace strido {

std::optional<BlockFaultKind> blockFaultKindNamed(const std::string& name) {
    static const std::map<std::string, BlockFaultKind> kinds{
        {"drop", BlockFaultKind::Drop},     {"late", BlockFaultKind::Late},
        {"short", BlockFaultKind::CutShort}, {"header", BlockFaultKind::CorruptHeader},
        {"data", BlockFaultKind::CorruptData}, {"surplus", BlockFaultKind::Surplus},
    };
    const auto found = kinds.find(name);
    if (found == kinds.end()) return std::nullopt;
    return found->second;
}

}  // namespace strido
