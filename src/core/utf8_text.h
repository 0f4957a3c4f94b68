#pragma once

#include <string>
#include <string_view>

namespace strido {

// Checks and cleans text that came from outside (the watch, the web service, the user) before it is
// stored or shown.
class Utf8Text {
public:
    Utf8Text() = delete;

    // Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool isValid(std::string_view text);

    // The text with every control character (C0, DEL, C1) and every byte that is not part of well-formed
    // UTF-8 replaced by '?', so that printing it cannot drive the terminal (escape sequences, title
    // changes, cursor moves). Tabs are kept.
    static std::string printable(std::string_view text);
};

}  // namespace strido
