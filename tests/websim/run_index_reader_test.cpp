/*
 * Tests for RunIndexReader, which finds the run index in the memory image a watch sends, and for
 * compareVersions. The image holds two copies of the index, at kPageA and kPageB. pageInUse
 * compares the 32-bit little-endian sequence at the start of each page. markedRuns then reads
 * 48-byte records beginning 16 bytes into the chosen page, one per run, and lists the runs whose
 * first record byte holds the mark.
 */
#include "tools/websim/run_index_reader.h"
#include "core/version_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace strido {
namespace {

void putLe32(std::string& image, std::size_t offset, std::uint32_t v) {
    // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) image[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Page 0x8000 marks run 1, page 0x9000 marks run 2, so the marked run shows which page was chosen.
std::string imageWith(std::uint32_t a, std::uint32_t b) {
    // 0xA000 zero bytes cover both pages, so only the sequences and the two marks differ from
    // zero.
    std::string image(0xA000, '\0');
    putLe32(image, RunIndexReader::kPageA, a);
    putLe32(image, RunIndexReader::kPageB, b);
    image[RunIndexReader::kPageA + 16] = 0x55;
    // Run 2's record starts 48 bytes after run 1's.
    image[RunIndexReader::kPageB + 16 + 48] = 0x55;
    return image;
}

struct PageCase {
    const char* name;
    std::uint32_t a;
    std::uint32_t b;
    // The page expected from pageInUse, or nullopt when neither copy can be chosen.
    std::optional<std::size_t> page;
};

class PageChoice : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageChoice, PicksTheNewerCopy) {
    const auto& c = GetParam();
    const std::string image = imageWith(c.a, c.b);
    EXPECT_EQ(RunIndexReader::pageInUse(image), c.page);
    // The expected runs follow from the chosen page alone: page A carries only run 1's mark, page
    // B only run 2's.
    const std::vector<int> expected = !c.page ? std::vector<int>{}
                                              : (*c.page == RunIndexReader::kPageA ? std::vector<int>{1}
                                                                                   : std::vector<int>{2});
    EXPECT_EQ(RunIndexReader::markedRuns(image), expected);
}

INSTANTIATE_TEST_SUITE_P(
    RunIndex, PageChoice,
    ::testing::Values(PageCase{"both_empty", 0xFFFFFFFF, 0xFFFFFFFF, std::nullopt},
                      PageCase{"only_second_written", 0xFFFFFFFF, 3, RunIndexReader::kPageB},
                      PageCase{"only_first_written", 3, 0xFFFFFFFF, RunIndexReader::kPageA},
                      PageCase{"equal_sequences", 7, 7, std::nullopt},
                      PageCase{"second_newer", 5, 6, RunIndexReader::kPageB},
                      PageCase{"first_newer", 6, 5, RunIndexReader::kPageA},
                      PageCase{"compared_unsigned", 0x80000000, 1, RunIndexReader::kPageA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunIndex, FindsEveryMarkedRecordUpToTheLast) {
    std::string image = imageWith(1, 0xFFFFFFFF);
    // Run n's record starts at 16 + 48 * (n - 1) into the page. Run 85, for instance, starts at 16
    // + 4032 = 4048.
    for (int run : {3, 10, 85}) image[RunIndexReader::kPageA + 16 + 48 * static_cast<std::size_t>(run - 1)] = 0x55;
    // This byte is one past the start of run 5's record, so it must not count as a mark.
    image[RunIndexReader::kPageA + 16 + 48 * 4 + 1] = 0x55;  // not the first byte of a record
    EXPECT_EQ(RunIndexReader::markedRuns(image), (std::vector<int>{1, 3, 10, 85}));
}

TEST(RunIndex, ShortImageHasNoIndex) {
    // At 0x9000 bytes the image stops where page B begins, and the reader reports no index at all
    // rather than using page A alone.
    EXPECT_EQ(RunIndexReader::pageInUse(std::string(0x9000, '\0')), std::nullopt);
    EXPECT_TRUE(RunIndexReader::markedRuns("").empty());
}

TEST(VersionOrder, ComparesPartsByValue) {
    struct Case { const char* a; const char* b; int sign; };
    // Parts compare as numbers, so 1.10.0 is newer than 1.9.9. Missing parts count as zero and
    // leading zeros are ignored. A trailing letter still orders 1.0b after 1.0a.
    for (const Case& c : {Case{"1.10.0", "1.9.9", 1}, Case{"1.0", "1.0.0", 0}, Case{"2.0", "10.0", -1},
                          Case{"1.0.1", "1.0", 1}, Case{"", "0.0.1", -1}, Case{"01.2", "1.2", 0},
                          Case{"1.0b", "1.0a", 1}}) {
        const int got = compareVersions(c.a, c.b);
        // Only the sign of the result is compared, since the tests expect nothing of its size.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace strido
