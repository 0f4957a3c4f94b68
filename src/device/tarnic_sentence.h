#pragma once

#include <cstdint>
#include <string>

namespace strido {

// The watch's text sentences: "$", comma-separated body, "*", XOR checksum in hexadecimal, CR LF.
class TarnicSentence {
public:
    // Exclusive-or of the character codes of a sentence body (between "$" and "*"); 0 when empty.
    static int calcCheckSum(const std::string& body);

    // Completes a stored prefix that starts with "$" and ends with "*": lower-case checksum, then CR LF.
    // twoDigits pads the checksum to two digits; otherwise it is written without padding.
    static std::string complete(const std::string& prefix, bool twoDigits);

    static std::string queryInfo();
    static const std::string& queryMemory();
    static const std::string& eraseMemory();

    // The clock sentence before its checksum, for the given device kind: ",120" only for a KA31;
    // an unknown kind gets the KB42 form. The time is truncated to a signed 32-bit integer.
    static std::string clockPrefix(int deviceKind, std::int64_t unixSeconds);
    static std::string clockSentence(int deviceKind, std::int64_t unixSeconds);
};

}  // namespace strido
