/*
 * Tests the filters that keep outside text from steering a terminal or a window. printable marks
 * controls and bad bytes with '?'. displayable drops controls and wraps what is left in an
 * isolation pair, and withoutIsolation takes that pair off again for terminal output. shortened
 * caps length in characters, and isValid checks the encoding.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(Utf8Text, PrintableTextCannotDriveTheTerminal) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain text stays", "+08:00 1.00.18", "+08:00 1.00.18"},
        {"other scripts stay", "東京 ñ 🏃", "東京 ñ 🏃"},
        {"tab", "a\tb", "a?b"},
        {"right-to-left override turning exe.txt into txt.exe", "photo\xE2\x80\xAEtxt.exe", "photo?txt.exe"},
        {"every direction control", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9",
         "???????"},
        {"neighbours of the direction controls stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5"},
        {"title change sequence", "\x1b]0;owned\x07+08:00", "?]0;owned?+08:00"},
        {"colour and cursor moves", "\x1b[31mred\x1b[2J", "?[31mred?[2J"},
        {"line ends and backspace", "ok\r\nfake line\b", "ok??fake line?"},
        {"DEL", "a\x7f", "a?"},
        {"C1 control as UTF-8 (CSI)", "\xc2\x9b" "31m", "?31m"},
        {"lone C1 byte", "\x9b" "31m", "?31m"},
        {"cut-off sequence", "ab\xe6\x9d", "ab??"},
        {"overlong slash", "\xc0\xaf", "??"},
        {"NUL inside", std::string("a\0b", 3), "a?b"},
    };
    // One whole control character, whether one byte or several, becomes a single '?', while each
    // byte of a cut-off or overlong sequence gets its own '?'. Letters of any script and the
    // neighbours of the direction controls pass unchanged.
    for (const auto& row : rows) EXPECT_EQ(Utf8Text::printable(row.text), row.shown) << row.name;
}

// In a window, text from outside loses its controls and is set apart (U+2068 ... U+2069) from the
// sentence it is put into, so it cannot reorder it.
TEST(Utf8Text, DisplayableTextIsCleanAndIsolated) {
    const std::string isolate = "\xE2\x81\xA8", pop = "\xE2\x81\xA9";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"empty stays empty", "", ""},
        {"plain version", "1.00.18", isolate + "1.00.18" + pop},
        {"Arabic name", "\xD8\xB3\xD8\xA7\xD8\xB9\xD8\xA9", isolate + "\xD8\xB3\xD8\xA7\xD8\xB9\xD8\xA9" + pop},
        {"override removed", "photo\xE2\x80\xAEtxt.exe", isolate + "phototxt.exe" + pop},
        {"controls removed", "1.0\r\n\x1b[2J\x07\xC2\x9B", isolate + "1.0[2J" + pop},
        {"malformed byte marked", "v\xFF", isolate + "v\xEF\xBF\xBD" + pop},
        {"nothing left", "\x1b\x07", ""},
    };
    // Unlike printable, displayable removes controls instead of marking them, and it replaces a
    // malformed byte with a replacement sequence. Text that starts empty or ends up empty comes
    // back with no isolation pair.
    for (const auto& row : rows) EXPECT_EQ(Utf8Text::displayable(row.text), row.shown) << row.name;
}

TEST(Utf8Text, ATerminalShowsDisplayableTextWithoutItsIsolation) {
    const std::string shown = "Firmware " + Utf8Text::displayable("1.00.30\xE2\x80\xAE") + " is available";
    // displayable already removed the override, so once the isolation pair is gone nothing is left
    // for printable to mark.
    EXPECT_EQ(Utf8Text::printable(Utf8Text::withoutIsolation(shown)), "Firmware 1.00.30 is available");
    // withoutIsolation removes only the isolation pair; a direction control passed to it still
    // reaches printable and becomes '?'.
    EXPECT_EQ(Utf8Text::printable(Utf8Text::withoutIsolation("a\xE2\x80\xAE" "b")), "a?b");
}

TEST(Utf8Text, ShortenedTextEndsInAnEllipsisAndKeepsCharactersWhole) {
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(Utf8Text::shortened("1.00.18", 40), "1.00.18");
    EXPECT_EQ(Utf8Text::shortened("abcdef", 6), "abcdef");
    // The limit counts the ellipsis: six characters are five letters plus the ellipsis, and text
    // of exactly the limit is left alone.
    EXPECT_EQ(Utf8Text::shortened("abcdefg", 6), "abcde" + ellipsis);
    // The limit counts characters, not bytes: three three-byte characters cut to 2 keep the first
    // whole character plus the ellipsis.
    EXPECT_EQ(Utf8Text::shortened("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", 2), "\xE6\x9D\xB1" + ellipsis);
    const std::string words(5000 * 6, 'w');
    const std::string version = Utf8Text::displayableVersion(words);
    // displayableVersion shortens to kMaxVersionLength characters, ellipsis included, and only
    // then adds the isolation pair around the result.
    EXPECT_EQ(version, "\xE2\x81\xA8" + std::string(Utf8Text::kMaxVersionLength - 1, 'w') + ellipsis + "\xE2\x81\xA9");
}

TEST(Utf8Text, ValidityFollowsTheEncodingRules) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } rows[] = {
        {"empty", "", true},
        {"ASCII", "password 123", true},
        {"two, three and four bytes", "ñ東🏃", true},
        {"Latin-1 byte", "pass\xe9", false},
        {"overlong NUL", "\xc0\x80", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut off at the end", "\xf0\x9f\x8f", false},
        {"stray continuation byte", "\x80", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Utf8Text::isValid(row.text), row.valid) << row.name;
}

}  // namespace
}  // namespace strido
