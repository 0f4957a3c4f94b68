#pragma once

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace strido {

// The watch maker's download agent (DlDa.bin), which the boot loader runs to serve a fetch or a
// firmware write: looked for with findDataFile (resource_paths.h), read once, and checked before a
// frame of it goes to the watch. Its first kHeaderSize bytes stay here; whole frames follow.
class TarnicAgentImage {
public:
    static constexpr const char* kFileName = "DlDa.bin";
    // The first bytes of the repository's stand-in, which lets the simulator and the tests run.
    static constexpr const char* kStandInMark = "STRIDORUN STAND-IN AGENT";
    static constexpr std::size_t kHeaderSize = 1040;
    static constexpr std::size_t kFrameSize = 128;
    // The stretch the boot loader sums after the load; the agent must cover it.
    static constexpr std::uint32_t kChecksumLength = 0x1C00;

    // Whether the first `size` bytes of an agent file are the stand-in's.
    static bool isStandIn(const std::uint8_t* head, std::size_t size);

    // Why the agent cannot be sent: none was found, it is the stand-in while
    // STRIDORUN_ALLOW_STANDIN_AGENT is not 1, or it is not a header and whole frames covering the
    // checksum stretch.
    enum class Problem { None, Missing, StandIn, Damaged };

    // Looks for the agent and reads it; a missing one is logged with where it belongs.
    void load();
    Problem problem() const;
    // The problem in one English line for the log and the command line; empty when it can be sent.
    std::string refusal() const;
    // The agent's file, or where to put one when none was found.
    std::string place() const;
    const Bytes& bytes() const { return bytes_; }

private:
    // Where to put the agent, and where it was looked for.
    static std::string missingText();

    std::string path_;
    bool loaded_ = false;
    Bytes bytes_;
};

}  // namespace strido
