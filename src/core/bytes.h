/*
 * Byte buffer type with little-endian 32-bit writing and reading, and hex dumps for log lines.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace strido {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest byte first: 0x12345678 gives 78 56 34 12.
inline void putLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// p must point at four readable bytes, read lowest first.
inline std::uint32_t getLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Upper-case hexadecimal with a space between bytes, for log lines.
std::string hexDump(const std::uint8_t* data, std::size_t size);
inline std::string hexDump(const Bytes& bytes) { return hexDump(bytes.data(), bytes.size()); }

}  // namespace strido
