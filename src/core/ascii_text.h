#pragma once

#include <string>
#include <vector>

namespace strido {

// Text operations for the protocol texts of the watch, HTTP, udev and locale names, whose letters are
// ASCII. Bytes outside ASCII pass through unchanged; for people's text see Utf8Text and the key
// derivation's full case mapping.
class AsciiText {
public:
    AsciiText() = delete;

    static std::string lowerCase(std::string text);
    static std::string upperCase(std::string text);
    static bool equalsIgnoringCase(const std::string& a, const std::string& b);

    // The pieces between separators, empty ones kept: "a,,b" gives "a", "" and "b"; "" gives one "".
    static std::vector<std::string> split(const std::string& text, char separator);
};

}  // namespace strido
