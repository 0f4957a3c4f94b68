#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace strido {

// What reading a binary property list would cost once expanded. In the binary form an object may be
// referenced many times, and the reader copies it for every reference: a few kilobytes can stand for
// billions of nodes. This walks the object table alone (trailer, offset table, the reference lists of
// arrays, sets and dictionaries) and adds up what the expansion would make: one for every node plus the
// bytes of every string and data copy.
class BinaryPlistCost {
public:
    BinaryPlistCost() = delete;

    static bool isBinary(std::string_view data);

    // The cost of the expanded tree, or nothing when the table is malformed, holds a cycle, nests deeper
    // than the reader's recursion should go (32 levels), or the cost passes `limit`.
    static std::optional<std::size_t> expandedCost(std::string_view data, std::size_t limit);
};

}  // namespace strido
