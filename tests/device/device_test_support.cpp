/*
 * Implements the device-test helpers. RecordingLink logs each write, with the baud rate in effect,
 * and each rate change into one event list, which sent and ratesOf filter. makeAgentImage builds a
 * repeatable agent whose checksummed range sums to a fixed target. The remaining functions read,
 * write and assemble byte buffers.
 */
#include "device_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace strido::test {

bool RecordingLink::sendData(const Bytes& data) {
    events.push_back({false, baudRate_, data});
    lastSent_ = data;
    // The write is forwarded even when failWrites is set, so a forwarding link still sees it; the
    // result fails if either the forward or failWrites does.
    const bool forwarded = forwardTo == nullptr || forwardTo->sendData(data);
    return forwarded && !failWrites;
}

void RecordingLink::setBaudRate(unsigned long rate) {
    events.push_back({true, rate, {}});
    baudRate_ = rate;
    if (forwardTo) forwardTo->setBaudRate(rate);
}

std::set<unsigned long> RecordingLink::ratesOf(Kind kind) const {
    std::set<unsigned long> rates;
    for (const auto& e : events) {
        // Rate changes and empty writes count as neither kind; a write is a sentence when its
        // first byte is '$', otherwise a frame.
        if (e.isBaudRate || e.data.empty()) continue;
        if ((e.data[0] == '$') == (kind == Kind::Sentences)) rates.insert(e.baudRate);
    }
    return rates;
}

std::vector<Bytes> RecordingLink::sent() const {
    std::vector<Bytes> out;
    for (const auto& e : events) {
        if (!e.isBaudRate) out.push_back(e.data);
    }
    return out;
}

Bytes makeAgentImage(std::size_t size) {
    constexpr std::size_t kOffset = 1040;
    constexpr std::size_t kCovered = 7168;
    constexpr std::int64_t kTarget = 0x000A9E8C;
    Bytes agent(size, 0);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // A fixed-seed congruential step gives the same bytes on every run, each in 40..154 (40
        // plus a remainder mod 115).
        agent[i] = static_cast<std::uint8_t>(40 + (state >> 16) % 115);
    }
    std::int64_t sum = 0;
    // Bytes 1040 up to 1040 + 7168 = 8208 are summed, so size must be at least 8208.
    for (std::size_t i = kOffset; i < kOffset + kCovered; ++i) sum += agent[i];
    // Walks the covered range round and round, moving one byte by one per step toward the target
    // and skipping bytes stuck at 0 or 255, until the sum lands exactly on kTarget.
    for (std::size_t i = kOffset; sum != kTarget; i = i + 1 == kOffset + kCovered ? kOffset : i + 1) {
        if (sum < kTarget && agent[i] < 255) {
            ++agent[i];
            ++sum;
        } else if (sum > kTarget && agent[i] > 0) {
            --agent[i];
            --sum;
        }
    }
    return agent;
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields empty Bytes rather than an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes frameHeader(std::uint8_t cmd, std::uint32_t address, std::uint32_t length) {
    Bytes header{cmd};
    putLe32(header, address);
    putLe32(header, length);
    return header;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace strido::test
