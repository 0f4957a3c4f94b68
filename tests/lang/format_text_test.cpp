/*
 * Checks the format filler: %@ and %d take the arguments in order, %% becomes one percent sign,
 * and anything else is copied as written, including a placeholder with no argument left and a lone
 * trailing percent. formatText turns numbers and texts into those arguments, and
 * formatPlaceholders lists the placeholders a format expects.
 */
#include "lang/format_text.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(FillFormat, FillsPlaceholdersInOrder) {
    const struct {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"Serial port %@ was connected.", {"ttyUSB0"}, "Serial port ttyUSB0 was connected."},
        {"Reading: %d%%", {"42"}, "Reading: 42%"},
        {"%@ then %d", {"first", "2"}, "first then 2"},
        {"%d%%%@", {"7", "x"}, "7%x"},
        {"no placeholder", {"unused"}, "no placeholder"},
        {"missing %@ argument", {}, "missing %@ argument"},
        {"other %s and %x stay", {"a"}, "other %s and %x stay"},
        {"%%d is a percent and a d", {"9"}, "%d is a percent and a d"},
        {"trailing %", {}, "trailing %"},
        {"arguments are not read again: %@ and %@", {"%@", "x"}, "arguments are not read again: %@ and x"},
    };
    // Each failure is tagged with its format so the failing case can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(fillFormat(c.format, c.args), c.expected) << c.format;
    }
}

TEST(FillFormat, FormatTextTakesNumbersAndTexts) {
    EXPECT_EQ(formatText("%d bytes from %@", 1048576L, std::string("fw.bin")), "1048576 bytes from fw.bin");
    EXPECT_EQ(formatText("%@", "text"), "text");
    EXPECT_EQ(formatText("%d%%", -1), "-1%");
}

TEST(FillFormat, PlaceholdersAreListedInOrder) {
    EXPECT_EQ(formatPlaceholders("%d%%"), std::vector<std::string>{"%d"});
    EXPECT_EQ(formatPlaceholders("%@ and %d"), (std::vector<std::string>{"%@", "%d"}));
    // Neither %%d nor a trailing % counts as a placeholder, so the list is empty.
    EXPECT_TRUE(formatPlaceholders("%%d and 100%").empty());
}

}  // namespace
}  // namespace strido
