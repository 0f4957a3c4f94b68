// The versions an update may carry and their order: the rows that text comparison got wrong.
#include "update/update_version.h"

#include <gtest/gtest.h>

#include <string>

namespace strido {
namespace {

// Only digits separated by single dots count. Suffixes, letters, empty parts, spaces, commas and a
// full-width digit all fail.
TEST(UpdateVersionTest, OnlyDottedNumbersAreUpdateVersions) {
    const struct {
        const char* version;
        bool valid;
    } rows[] = {
        {"9.9.9", true},       {"1.0.10", true},  {"2", true},           {"1.00.08", true},
        {"1.0.0-rc", false},   {"1.0.0+1", false}, {"1.0.0a", false},    {"1.0.9a", false},
        {"1..1", false},       {"v2", false},      {"", false},          {".1", false},
        {"1.", false},         {"1.0 ", false},    {"1,0", false},       {"１.0", false},
    };
    for (const auto& row : rows) EXPECT_EQ(UpdateVersion::valid(row.version), row.valid) << '"' << row.version << '"';
    // Length is capped at kMaxLength characters, and the test checks both sides of that boundary.
    EXPECT_TRUE(UpdateVersion::valid(std::string(UpdateVersion::kMaxLength, '1')));
    EXPECT_FALSE(UpdateVersion::valid(std::string(UpdateVersion::kMaxLength + 1, '1')));
}

// Parts compare as numbers, not as text. 1.0.9 comes before 1.0.10, and 1.9.99 before 1.10 because
// the second parts compare as 9 < 10.
TEST(UpdateVersionTest, PartsOrderAsNumbersOfAnyLength) {
    const struct {
        const char* older;
        const char* newer;
    } rows[] = {
        {"1.0.9", "1.0.10"},
        {"1.0.0", "9.9.9"},
        {"1.0", "1.0.1"},
        {"1.9.99", "1.10"},
        {"99999999999999999999", "100000000000000000000"},
    };
    // Both directions are checked for each row. The last row holds numbers too large for 64-bit
    // integers.
    for (const auto& row : rows) {
        EXPECT_LT(UpdateVersion::compare(row.older, row.newer), 0) << row.older << " < " << row.newer;
        EXPECT_GT(UpdateVersion::compare(row.newer, row.older), 0) << row.newer << " > " << row.older;
    }
    // Missing trailing parts count as zero, and leading zeros are ignored.
    EXPECT_EQ(UpdateVersion::compare("1.0", "1.0.0"), 0);
    EXPECT_EQ(UpdateVersion::compare("1.00.08", "1.0.8"), 0);
}

}  // namespace
}  // namespace strido
