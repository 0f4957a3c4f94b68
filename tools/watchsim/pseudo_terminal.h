#pragma once

#include "core/unique_fd.h"

#include <memory>
#include <string>

namespace strido {

// A pseudo-terminal pair in raw mode. The slave stays open for the pair's lifetime, so the master
// never reads as hung up merely because a client closed its end.
class PseudoTerminal {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    static std::unique_ptr<PseudoTerminal> open();

    int masterFd() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }
    PseudoTerminal(UniqueFd master, UniqueFd slave, std::string slavePath);

    // The line speed the client set on its end, in bits per second; 0 when unknown.
    unsigned baudRate() const;

private:

    UniqueFd master_;
    UniqueFd slave_;
    std::string slavePath_;
};

}  // namespace strido
