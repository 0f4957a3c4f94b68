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
        {"tab stays", "a\tb", "a\tb"},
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
    for (const auto& row : rows) EXPECT_EQ(Utf8Text::printable(row.text), row.shown) << row.name;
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
