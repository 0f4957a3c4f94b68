/*
 * Builds the watch's text sentences by appending an XOR checksum in hexadecimal and CR LF to their
 * prefixes, including the clock sentence made from a Unix time.
 */
#include "device/tarnic_sentence.h"

#include "core/log.h"

namespace strido {

// For "AB" the sum is 0x41 ^ 0x42 = 0x03.
int TarnicSentence::calcCheckSum(const std::string& body) {
    int sum = 0;
    for (const char c : body) sum ^= static_cast<unsigned char>(c);
    return sum;
}

std::string TarnicSentence::complete(const std::string& prefix, bool twoDigits) {
    // The checksum covers what lies between the leading "$" and the trailing "*".
    const std::string body = prefix.size() >= 2 ? prefix.substr(1, prefix.size() - 2) : std::string{};
    return prefix + strprintf(twoDigits ? "%02x" : "%x", calcCheckSum(body)) + "\r\n";
}

std::string TarnicSentence::queryInfo() { return complete("$PTSI510,0*", false); }

const std::string& TarnicSentence::queryMemory() {
    static const std::string sentence = "$PTSI1600,8*0D\r\n";
    return sentence;
}

const std::string& TarnicSentence::eraseMemory() {
    static const std::string sentence = "$PTSI1600,9*0C\r\n";
    return sentence;
}

std::string TarnicSentence::clockPrefix(int deviceKind, std::int64_t unixSeconds) {
    // Going through int32_t keeps only the low 32 bits of the time, which are then printed as
    // unsigned hexadecimal.
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::int32_t>(unixSeconds));
    return deviceKind == 2 ? strprintf("$PTSI998,0,%x,120*", seconds) : strprintf("$PTSI998,0,%x*", seconds);
}

std::string TarnicSentence::clockSentence(int deviceKind, std::int64_t unixSeconds) {
    return complete(clockPrefix(deviceKind, unixSeconds), true);
}

}  // namespace strido
