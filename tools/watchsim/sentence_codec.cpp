/*
 * Encodes and decodes the watch's text sentences. makeSentence frames a body with its XOR
 * checksum. parseSentence checks a received line against that checksum and splits the body into
 * fields.
 */
#include "tools/watchsim/sentence_codec.h"

#include "core/log.h"

#include <cctype>

namespace strido {

std::uint8_t sentenceChecksum(const std::string& body) {
    std::uint8_t sum = 0;
    // XOR of every character: body "A" gives 0x41, so makeSentence("A") is "$A*41\r\n".
    for (char c : body) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string makeSentence(const std::string& body) {
    return "$" + body + strprintf("*%02X\r\n", sentenceChecksum(body));
}

namespace {

std::optional<unsigned> parseHexChecksum(const std::string& digits) {
    // Accepts one or two hexadecimal digits in either case: "41", "4a" and "4A" pass, while "" and
    // "041" do not.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

std::vector<std::string> splitFields(const std::string& body) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = body.find(',', start);
        // Always yields at least one field: "" gives one empty field, and "a,,b" gives "a", "" and
        // "b".
        fields.push_back(body.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

}  // namespace

std::optional<Sentence> parseSentence(const std::string& line) {
    if (line.empty() || line.front() != '$') return std::nullopt;
    // The last '*' ends the body, so a '*' inside the body stays part of it. Since front() is '$',
    // star is at least 1.
    const auto star = line.rfind('*');
    if (star == std::string::npos) return std::nullopt;
    const std::string body = line.substr(1, star - 1);
    const auto checksum = parseHexChecksum(line.substr(star + 1));
    if (!checksum || *checksum != sentenceChecksum(body)) return std::nullopt;
    return Sentence{line, splitFields(body)};
}

}  // namespace strido
