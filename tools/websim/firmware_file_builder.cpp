#include "tools/websim/firmware_file_builder.h"

#include <cstdint>

namespace strido {
namespace {

// The first image is written from its offset + 16 for its full size; the second from offset + 16 up to
// offset + size. Payload sizes that are not multiples of 128 give the last write frame a remainder.
constexpr std::uint32_t kLowPayload = 8300;
constexpr std::uint32_t kFlashPayload = 20000;
constexpr std::size_t kImageHeader = 16;

void putLe32(std::string& out, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string imageHeader(std::uint32_t address, const std::string& version) {
    std::string h(kImageHeader, '\0');
    putLe32(h, 0, address);
    h.replace(4, std::min<std::size_t>(version.size(), 12), version.substr(0, 12));
    return h;
}

std::string payload(std::size_t size, const std::string& version, std::uint32_t seed) {
    std::string p = "STRIDO-FW " + version + "\n";
    std::uint32_t x = seed;
    while (p.size() < size) {
        x = x * 1664525u + 1013904223u;  // a fixed LCG: the same file for the same version every time
        p.push_back(static_cast<char>(x >> 24));
    }
    p.resize(size);
    return p;
}

}  // namespace

std::string FirmwareFileBuilder::build(const std::string& version, int deviceKind) {
    const std::uint32_t seed = 0x5eed0000u + static_cast<std::uint32_t>(deviceKind);
    const std::string low = imageHeader(kAddressLow, version) + payload(kLowPayload, version, seed);
    const std::string flash = imageHeader(kAddressFlash, version) + payload(kFlashPayload, version, seed + 7);

    const std::size_t lowOffset = 128;
    const std::size_t flashOffset = lowOffset + low.size() + 48;  // a gap the table must be trusted to skip
    std::string file(flashOffset + flash.size(), '\xff');
    std::fill(file.begin(), file.begin() + kTableSize, '\0');
    putLe32(file, 0, 2);
    putLe32(file, 4, kLowPayload);                                              // written: size bytes
    putLe32(file, 8, static_cast<std::uint32_t>(kImageHeader + kFlashPayload));  // written: size - 16 bytes
    putLe32(file, 44, static_cast<std::uint32_t>(lowOffset));
    putLe32(file, 48, static_cast<std::uint32_t>(flashOffset));
    file.replace(lowOffset, low.size(), low);
    file.replace(flashOffset, flash.size(), flash);
    return file;
}

}  // namespace strido
