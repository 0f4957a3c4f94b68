#include "tools/watchsim/stand_in_agent.h"

#include "tools/watchsim/pattern_generator.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

namespace strido {

namespace {

constexpr const char* kExplanation =
    "\n"
    "This file stands in for the Tarnic watch's download agent, the small program that the\n"
    "boot loader runs from RAM at 0x20000000 to serve activity-memory reads and firmware writes.\n"
    "The real agent belongs to the watch maker and is not shipped with StridoRun.\n"
    "\n"
    "Layout: 8208 bytes. Bytes 0 to 1039 are this preamble, which is never sent to the watch.\n"
    "Bytes 1040 to 8207 (56 frames of 128 bytes) are written to the watch; they are filler whose\n"
    "byte sum is 0x000A9E8C, the sum the watch reports for the written agent, so the load and its\n"
    "checksum step run unchanged against the watch simulator. On a real watch, install the\n"
    "maker's agent in its place.\n"
    "\n"
    "Made by stridorun-make-agent.\n";

constexpr std::uint64_t kFillerSeed = 0x5354524944304E;
// Filler bytes are drawn below this bound so that their expected sum already lies near the target
// and only a small correction is needed.
constexpr unsigned kFillerBound = 195;

// Moves the sum of `bytes` to `target` by nudging bytes within 0..255, front to back.
void correctSum(std::uint8_t* bytes, std::size_t size, std::int64_t target) {
    // Example: bytes {250, 10} with target 270 start 10 short. The first byte rises by its room of
    // 5 to 255, and the second by the remaining 5 to 15. A target outside 0 to 255 × size cannot
    // be reached, and the loop stops with the bytes at their limit.
    std::int64_t difference = target - std::accumulate(bytes, bytes + size, std::int64_t{0});
    for (std::size_t i = 0; i < size && difference != 0; ++i) {
        const int room = difference > 0 ? 255 - bytes[i] : -static_cast<int>(bytes[i]);
        const std::int64_t step = difference > 0 ? std::min<std::int64_t>(room, difference)
                                                 : std::max<std::int64_t>(room, difference);
        bytes[i] = static_cast<std::uint8_t>(bytes[i] + step);
        difference -= step;
    }
}

}  // namespace

Bytes makeStandInAgent() {
    Bytes agent(kStandInAgentSize, 0);
    const std::string preamble = std::string(kStandInAgentMagic) + kExplanation;
    // A preamble longer than 1040 bytes is cut off; any bytes after a shorter preamble stay zero.
    std::copy_n(preamble.begin(), std::min(preamble.size(), kAgentImageOffset), agent.begin());

    PatternGenerator generator(kFillerSeed);
    for (std::size_t i = kAgentImageOffset; i < agent.size(); ++i)
        agent[i] = static_cast<std::uint8_t>(generator.next() % kFillerBound);
    correctSum(agent.data() + kAgentImageOffset, agent.size() - kAgentImageOffset, kAgentImageSum);
    return agent;
}

}  // namespace strido
