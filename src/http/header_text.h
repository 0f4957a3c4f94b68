#pragma once

#include <string>

namespace strido {

// The small text operations that HTTP's case-insensitive names and padded values need.
class HeaderText {
public:
    static std::string lowerCase(std::string text);
    static bool equalsIgnoringCase(const std::string& a, const std::string& b);
    // Without leading and trailing spaces and tabs.
    static std::string trim(const std::string& text);
};

}  // namespace strido
