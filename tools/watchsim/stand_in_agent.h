#pragma once

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>

namespace strido {

// The download agent the program writes into the watch is the watch maker's and is not ours to
// ship. The stand-in has the agent file's shape: 8208 bytes, a 1040-byte preamble that is never
// sent, and 7168 bytes whose byte sum is the one the watch reports for the real agent.
inline constexpr std::size_t kStandInAgentSize = 8208;
inline constexpr std::size_t kAgentImageOffset = 1040;
inline constexpr std::uint32_t kAgentImageSum = 0x000A9E8C;
inline constexpr const char* kStandInAgentMagic = "STRIDORUN STAND-IN AGENT";

Bytes makeStandInAgent();

}  // namespace strido
