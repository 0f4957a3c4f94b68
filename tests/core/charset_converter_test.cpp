/*
 * Checks CharsetConverter. convert returns the text in the target charset, or nullopt when a
 * charset is unknown, the source bytes are invalid or the target cannot hold a character. fromUTF8
 * and toUTF8 do the same between UTF-8 and raw Bytes.
 */
#include "core/charset_converter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace strido {
namespace {

TEST(CharsetConverterTest, ConversionsEndInTheTargetsInitialState) {
    // For a stateful target, the expected output ends with the escape that returns to the initial
    // state. An empty text gives an empty string, not nullopt.
    const struct {
        const char* name;
        std::string text;
        const char* to;
        const char* from;
        std::optional<std::string> expected;
    } cases[] = {
        {"stateful target shifts back at the end", "\xe6\x97\xa5\xe6\x9c\xac", "ISO-2022-JP", "UTF-8",
         std::string("\x1b$BF|K\\\x1b(B")},
        {"shift back before ASCII, none needed after it", "\xe6\x97\xa5.txt", "ISO-2022-JP", "utf-8",
         std::string("\x1b$BF|\x1b(B.txt")},
        {"stateful source", "\x1b$BF|K\\\x1b(B", "UTF-8", "ISO-2022-JP", std::string("\xe6\x97\xa5\xe6\x9c\xac")},
        {"single-byte target", "a\xc3\xa9", "ISO-8859-1", "UTF-8", std::string("a\xe9")},
        {"empty text", "", "ISO-2022-JP", "UTF-8", std::string()},
        {"unknown charset", "a", "NO-SUCH-CHARSET", "UTF-8", std::nullopt},
        {"invalid source bytes", "a\xff", "ISO-8859-1", "UTF-8", std::nullopt},
        {"character the target lacks", "\xe6\x97\xa5", "ISO-8859-1", "UTF-8", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CharsetConverter::convert(row.text, row.to, row.from), row.expected) << row.name;
    }
}

TEST(CharsetConverterTest, BytesToAndFromUTF8) {
    EXPECT_EQ(CharsetConverter::fromUTF8("\xe6\x97\xa5", "iso-2022-jp"), (Bytes{0x1b, '$', 'B', 'F', '|', 0x1b, '(', 'B'}));
    // Converting UTF-8 to UTF-8 passes even an invalid byte through unchanged. toUTF8 with utf-8
    // as its source rejects the lone byte 0xe9.
    EXPECT_EQ(CharsetConverter::fromUTF8("\xff", "UTF-8"), Bytes{0xff}) << "UTF-8 to UTF-8 passes bytes through";
    EXPECT_EQ(CharsetConverter::toUTF8(Bytes{'h', 0xe9}, "ISO-8859-1"), "h\xc3\xa9");
    EXPECT_EQ(CharsetConverter::toUTF8(Bytes{'h', 0xe9}, "utf-8"), std::nullopt);
}

}  // namespace
}  // namespace strido
