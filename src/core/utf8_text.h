#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace strido {

// Checks and cleans text that came from outside (the watch, the web service, the user, names found in
// the program's folder) before it is stored or shown. Every place such text is shown goes through here.
class Utf8Text {
public:
    Utf8Text() = delete;

    // The longest version text shown; a version is a few numbers and dots, so anything longer is cut.
    static constexpr std::size_t kMaxVersionLength = 40;

    // Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool isValid(std::string_view text);

    // For a terminal or a log line: every control character (C0 with tab and line ends, DEL, C1), every
    // direction control (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069) and every byte that
    // is not part of well-formed UTF-8 replaced by '?'. Printing it cannot drive the terminal (escape
    // sequences, title changes, cursor moves), start a new log line, or show its characters in another
    // order than they come ("exe.txt" turned into "txt.exe").
    static std::string printable(std::string_view text);

    // For a window: the same characters removed (malformed bytes become U+FFFD), and the rest set apart
    // from the text around it (U+2068 ... U+2069), so that a right-to-left name cannot reorder the
    // sentence it is put into. Empty text stays empty.
    static std::string displayable(std::string_view text);

    // The text without the marks displayable sets around outside text (U+2068, U+2069), for a front end
    // that shows it through printable instead: a terminal keeps the order the characters come in.
    static std::string withoutIsolation(std::string_view text);

    // The text cut to at most maxCharacters characters, the last of them an ellipsis when it was cut;
    // never inside a character.
    static std::string shortened(std::string_view text, std::size_t maxCharacters);

    // A version from outside ready for a window: shortened to kMaxVersionLength, then displayable.
    static std::string displayableVersion(std::string_view text);
};

}  // namespace strido
