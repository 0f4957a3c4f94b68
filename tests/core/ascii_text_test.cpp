/*
 * Checks AsciiText's split and case helpers: split on a separator keeps every empty piece, and the
 * case changes and the case-blind comparison act only on ASCII letters, leaving all other bytes as
 * they are.
 */
#include "core/ascii_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strido {
namespace {

TEST(AsciiText, SplitKeepsEveryPiece) {
    using Pieces = std::vector<std::string>;
    // Split gives one more piece than there are separators. An empty text gives one empty piece,
    // and a trailing line end stays inside the last piece.
    const struct {
        const char* name;
        std::string text;
        Pieces pieces;
    } rows[] = {
        {"watch reply", "$PTSI1600,9,1*11\r\n", {"$PTSI1600", "9", "1*11\r\n"}},
        {"empty text", "", {""}},
        {"empty middle", "a,,b", {"a", "", "b"}},
        {"separator at both ends", ",a,", {"", "a", ""}},
        {"no separator", "abc", {"abc"}},
    };
    for (const auto& row : rows) EXPECT_EQ(AsciiText::split(row.text, ','), row.pieces) << row.name;
}

TEST(AsciiText, CaseChangesTouchOnlyAsciiLetters) {
    EXPECT_EQ(AsciiText::lowerCase("Content-TYPE 10C4 ÄÖ"), "content-type 10c4 ÄÖ");
    EXPECT_EQ(AsciiText::upperCase("zh-tw ß"), "ZH-TW ß");
    EXPECT_TRUE(AsciiText::equalsIgnoringCase("Set-Cookie", "set-cookie"));
    EXPECT_FALSE(AsciiText::equalsIgnoringCase("Set-Cookie", "Set-Cookie2"));
    EXPECT_FALSE(AsciiText::equalsIgnoringCase("Ä", "ä"));
}

}  // namespace
}  // namespace strido
