#include "settings/binary_plist_cost.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace strido {
namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;
// The reader recurses once per level; real lists nest a handful.
constexpr std::size_t kMaxDepth = 32;

// Big-endian unsigned integer of `width` bytes (1 to 8) at `at`; nothing when it runs past the end.
std::optional<std::uint64_t> readUnsigned(std::string_view data, std::uint64_t at, std::size_t width) {
    if (width == 0 || width > 8 || at > data.size() || data.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

struct Table {
    std::string_view data;
    std::size_t refSize = 0;
    std::vector<std::uint64_t> offsets;
    std::uint64_t top = 0;
    std::uint64_t tableStart = 0;
};

std::optional<Table> readTable(std::string_view data) {
    if (data.size() < kMagic.size() + kTrailerSize) return std::nullopt;
    const std::uint64_t trailer = data.size() - kTrailerSize;
    Table table;
    table.data = data;
    const auto offsetSize = static_cast<std::size_t>(static_cast<std::uint8_t>(data[trailer + 6]));
    table.refSize = static_cast<std::uint8_t>(data[trailer + 7]);
    const auto count = readUnsigned(data, trailer + 8, 8);
    const auto top = readUnsigned(data, trailer + 16, 8);
    const auto tableStart = readUnsigned(data, trailer + 24, 8);
    if (!count || !top || !tableStart || offsetSize == 0 || offsetSize > 8 || table.refSize == 0 || table.refSize > 8) {
        return std::nullopt;
    }
    if (*count == 0 || *top >= *count || *tableStart >= trailer || (trailer - *tableStart) / offsetSize < *count) {
        return std::nullopt;
    }
    table.top = *top;
    table.tableStart = *tableStart;
    table.offsets.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto offset = readUnsigned(data, *tableStart + i * offsetSize, offsetSize);
        if (!offset || *offset < kMagic.size() || *offset >= *tableStart) return std::nullopt;
        table.offsets.push_back(*offset);
    }
    return table;
}

// One object as the expansion sees it: the bytes of its own content (a string's or data's length) and
// the objects it refers to (an array's or set's members, a dictionary's keys and values alike).
struct Object {
    unsigned kind = 0;
    std::uint64_t contentStart = 0;
    std::uint64_t payload = 0;
    std::vector<std::uint64_t> children;
};

// The reader asserts (and so aborts the program) on a dictionary key that holds a NUL, and keys must be
// strings anyway: an ASCII or UTF-16 string without a NUL character.
bool isUsableKey(const Table& table, const Object& key) {
    if (key.kind != 0x5 && key.kind != 0x6) return false;
    if (key.contentStart > table.tableStart || table.tableStart - key.contentStart < key.payload) return false;
    const std::string_view content = table.data.substr(static_cast<std::size_t>(key.contentStart),
                                                       static_cast<std::size_t>(key.payload));
    if (key.kind == 0x5) return content.find('\0') == std::string_view::npos;
    for (std::size_t i = 0; i + 1 < content.size(); i += 2) {
        if (content[i] == '\0' && content[i + 1] == '\0') return false;
    }
    return true;
}

std::optional<Object> readObject(const Table& table, std::uint64_t index) {
    const std::string_view data = table.data;
    std::uint64_t at = table.offsets[static_cast<std::size_t>(index)];
    const auto marker = static_cast<std::uint8_t>(data[at++]);
    const unsigned kind = marker >> 4;
    const bool isArrayOrSet = kind == 0xA || kind == 0xC;
    const bool isDict = kind == 0xD;
    const bool isBytes = kind == 0x4 || kind == 0x5 || kind == 0x7;
    const bool isUtf16 = kind == 0x6;
    if (!isArrayOrSet && !isDict && !isBytes && !isUtf16) return Object{kind, at, 0, {}};
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
        // The count follows as an integer object: marker 0x1n, then 2^n bytes.
        const auto sizeMarker = readUnsigned(data, at, 1);
        if (!sizeMarker || (*sizeMarker >> 4) != 0x1 || (*sizeMarker & 0x0F) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (*sizeMarker & 0x0F);
        const auto longCount = readUnsigned(data, at + 1, width);
        if (!longCount) return std::nullopt;
        count = *longCount;
        at += 1 + width;
    }
    if (count > data.size()) return std::nullopt;
    Object object;
    object.kind = kind;
    object.contentStart = at;
    if (isBytes || isUtf16) {
        object.payload = isUtf16 ? 2 * count : count;
        return object;
    }
    const std::uint64_t refs = isDict ? 2 * count : count;
    if (at > table.tableStart || (table.tableStart - at) / table.refSize < refs) return std::nullopt;
    object.children.reserve(static_cast<std::size_t>(refs));
    for (std::uint64_t i = 0; i < refs; ++i) {
        const auto ref = readUnsigned(data, at + i * table.refSize, table.refSize);
        if (!ref || *ref >= table.offsets.size()) return std::nullopt;
        object.children.push_back(*ref);
    }
    for (std::uint64_t i = 0; isDict && i < count; ++i) {
        // Only a string is read as a key, so reading it never leads on to other objects.
        const auto keyIndex = object.children[static_cast<std::size_t>(i)];
        const auto keyKind = static_cast<std::uint8_t>(data[table.offsets[static_cast<std::size_t>(keyIndex)]]) >> 4;
        if (keyKind != 0x5 && keyKind != 0x6) return std::nullopt;
        const auto key = readObject(table, keyIndex);
        if (!key || !isUsableKey(table, *key)) return std::nullopt;
    }
    return object;
}

}  // namespace

bool BinaryPlistCost::isBinary(std::string_view data) { return data.substr(0, kMagic.size()) == kMagic; }

std::optional<std::size_t> BinaryPlistCost::expandedCost(std::string_view data, std::size_t limit) {
    if (!isBinary(data)) return std::nullopt;
    const auto table = readTable(data);
    if (!table) return std::nullopt;

    // Every object's expanded size, computed once in post-order with an explicit stack, so neither a deep
    // list nor a cycle can exhaust the program's own stack.
    enum class State : std::uint8_t { Unvisited, Open, Done };
    const std::size_t count = table->offsets.size();
    std::vector<State> state(count, State::Unvisited);
    std::vector<std::size_t> cost(count, 0);
    std::vector<std::size_t> depth(count, 1);
    std::vector<std::vector<std::uint64_t>> children(count);
    std::vector<std::uint64_t> stack{table->top};
    while (!stack.empty()) {
        const auto object = static_cast<std::size_t>(stack.back());
        if (state[object] == State::Unvisited) {
            auto read = readObject(*table, object);
            if (!read) return std::nullopt;
            cost[object] = 1 + static_cast<std::size_t>(read->payload);
            if (cost[object] > limit) return std::nullopt;
            children[object] = std::move(read->children);
            state[object] = State::Open;
            for (const auto child : children[object]) {
                if (state[static_cast<std::size_t>(child)] == State::Open) return std::nullopt;
                if (state[static_cast<std::size_t>(child)] == State::Unvisited) stack.push_back(child);
            }
            continue;
        }
        stack.pop_back();
        if (state[object] == State::Done) continue;
        std::size_t total = cost[object];
        for (const auto child : children[object]) {
            total += cost[static_cast<std::size_t>(child)];
            depth[object] = std::max(depth[object], depth[static_cast<std::size_t>(child)] + 1);
            if (total > limit || depth[object] > kMaxDepth) return std::nullopt;
        }
        cost[object] = total;
        state[object] = State::Done;
        children[object].clear();
    }
    return cost[static_cast<std::size_t>(table->top)];
}

}  // namespace strido
