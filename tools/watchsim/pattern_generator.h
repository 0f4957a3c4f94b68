#pragma once

#include <cstdint>

namespace strido {

// xorshift64*: a fast, repeatable byte source for the simulated memories. Not for anything secret.
class PatternGenerator {
public:
    explicit PatternGenerator(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

private:
    std::uint64_t state_;
};

}  // namespace strido
