#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// The watch's text sentences: "$" body "*" checksum CR LF, the checksum being the XOR of the body's
// character codes.
struct Sentence {
    std::string text;                 // "$" up to the checksum, without CR LF
    std::vector<std::string> fields;  // the body split at ","
};

std::uint8_t sentenceChecksum(const std::string& body);
// "$" body "*" two upper-case hexadecimal digits CR LF, the form the watch answers in.
std::string makeSentence(const std::string& body);
// Parses one line without its CR LF; nullopt when it is not "$...*hh" with a right checksum.
std::optional<Sentence> parseSentence(const std::string& line);

}  // namespace strido
