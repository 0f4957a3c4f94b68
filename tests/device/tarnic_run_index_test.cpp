/*
 * Tests the run index helpers: choosing which of the two index pages, at 0x8000 and 0x9000, holds
 * the current index by its sequence word, gating index writes by device kind and firmware version,
 * comparing version strings, building the 96-byte upload record, and reading the marked runs from
 * a "dl.bin" image on disk. The reading tests build an image in memory, write it to a temporary
 * folder and check both the runs returned and the outcome reported through the out-parameter.
 */
#include "device/tarnic_run_index.h"
#include "device_test_support.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

using test::TempDir;

// Sequence word of an unused page; indexImage fills with 0xFF, so any page left unwritten reads as
// this value.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

struct PageCase {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
    std::optional<std::uint32_t> page;
};

// The page with the larger sequence wins, an all-ones word counts as unused, and a tie or two
// unused pages gives no page at all.
TEST(TarnicRunIndex, PageChoice) {
    const PageCase cases[] = {
        {"both pages empty", kEmpty, kEmpty, std::nullopt},
        {"only the second page in use", kEmpty, 3, 0x9000},
        {"only the first page in use", 3, kEmpty, 0x8000},
        {"equal sequences", 7, 7, std::nullopt},
        {"second page newer", 5, 6, 0x9000},
        {"first page newer", 6, 5, 0x8000},
        {"comparison is unsigned", 0x80000000u, 1, 0x8000},
        {"zero against one", 0, 1, 0x9000},
    };
    // The "comparison is unsigned" row needs 0x80000000 to beat 1; a signed reading would make it
    // negative and pick the second page.
    for (const auto& c : cases) EXPECT_EQ(TarnicRunIndex::choosePage(c.first, c.second), c.page) << c.name;
}

struct GateCase {
    const char* name;
    int kind;
    const char* version;
    bool allowed;
};

// Kind 2 rows use the 1.00.08 minimum and kind 1 rows the 1.00.18 minimum; "1.0.9" fails because
// its third run, 9, compares below 18 as a number, and an empty version never passes.
TEST(TarnicRunIndex, FirmwareGate) {
    const GateCase cases[] = {
        {"KA31 below its minimum", 2, "1.00.07", false},
        {"KA31 at its minimum", 2, "1.00.08", true},
        {"KA31 with a two-digit run above 9", 2, "1.00.10", true},
        {"KB42 below its minimum", 1, "1.00.17", false},
        {"KB42 at its minimum", 1, "1.00.18", true},
        {"KB42 with a longer run is numerically larger", 1, "1.00.100", true},
        {"KB42 with unpadded run 9 is below 18", 1, "1.0.9", false},
        {"KB42 with a higher major version", 1, "2.0", true},
        {"KB42 with no version at all", 1, "", false},
        {"unknown kind has no gate", 0, "0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TarnicRunIndex::firmwareAllowsWrite(c.kind, c.version), c.allowed) << c.name;
}

// Digit runs compare as numbers: "00" equals "0", a missing trailing run counts as zero, the
// letters in "V1.00.19b" do not stop 19 from beating 18, and a run too long for any integer type
// still compares larger.
TEST(TarnicRunIndex, VersionComparisonUsesDigitRunsAsNumbers) {
    EXPECT_GT(TarnicRunIndex::compareVersions("1.00.10", "1.00.9"), 0);
    EXPECT_LT(TarnicRunIndex::compareVersions("1.00.9", "1.00.10"), 0);
    EXPECT_EQ(TarnicRunIndex::compareVersions("1.00.18", "1.0.18"), 0);
    EXPECT_EQ(TarnicRunIndex::compareVersions("1.00", "1.00.0"), 0);
    EXPECT_GT(TarnicRunIndex::compareVersions("V1.00.19b", "1.00.18"), 0);
    EXPECT_GT(TarnicRunIndex::compareVersions("99999999999999999999999", "1"), 0);
}

TEST(TarnicRunIndex, UploadRecordForMarkedRunsThreeAndTen) {
    // Layout: the model code "KB42", the little-endian count 2 at offset 4, the run numbers 3 and
    // 10 from offset 8, then zeros up to 96 bytes.
    const Bytes record = TarnicRunIndex::uploadRecord({3, 10});
    Bytes expected{'K', 'B', '4', '2', 2, 0, 0, 0, 3, 10};
    expected.resize(96, 0);
    EXPECT_EQ(record, expected);
}

// With 85 runs the numbers fill offsets 8 through 92 (8 + 85 = 93), so byte 93 is the first
// padding zero.
TEST(TarnicRunIndex, UploadRecordWithAllRunsFillsEightyFiveBytes) {
    std::vector<std::uint8_t> runs;
    for (int i = 1; i <= 85; ++i) runs.push_back(static_cast<std::uint8_t>(i));
    const Bytes record = TarnicRunIndex::uploadRecord(runs);
    ASSERT_EQ(record.size(), 96u);
    EXPECT_EQ(getLe32(record.data() + 4), 85u);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(record[92], 85);
    EXPECT_EQ(record[93], 0);
}

// An image of "dl.bin" up to the end of the second index page.
Bytes indexImage(std::uint32_t first, std::uint32_t second) {
    // 0xA000 bytes reaches the end of the second 0x1000-byte page; each page's sequence word goes
    // little-endian into its first four bytes.
    Bytes image(0xA000, 0xFF);
    for (int i = 0; i < 4; ++i) {
        image[0x8000 + i] = static_cast<std::uint8_t>(first >> (8 * i));
        image[0x9000 + i] = static_cast<std::uint8_t>(second >> (8 * i));
    }
    return image;
}

// Run n's record starts 16 bytes into the page and is 48 bytes long; run 85 starts at 16 + 48 * 84
// = 4048, still inside the page.
void mark(Bytes& image, std::uint32_t page, int run) { image[page + 16 + 48 * (run - 1)] = 0x55; }

TEST(TarnicRunIndex, ReadsMarkedRunsFromThePageInUse) {
    TempDir dir;
    const std::string path = dir.path() + "/dl.bin";
    Bytes image = indexImage(5, 6);
    mark(image, 0x8000, 1);  // on the older page: not reported
    mark(image, 0x9000, 3);
    mark(image, 0x9000, 10);
    mark(image, 0x9000, 85);
    // Only the first byte of a record marks the run; 0x55 at its second byte must leave run 5 out
    // of the result.
    image[0x9000 + 16 + 48 * 4 + 1] = 0x55;  // second byte of record 5 does not mark it
    test::writeFile(path, image);
    std::string why;
    RunIndexOutcome outcome = RunIndexOutcome::NotRun;
    // Sequence 6 beats 5, so the second page is read and run 1, marked only on the first page, is
    // absent.
    EXPECT_EQ(TarnicRunIndex::readMarkedRuns(path, outcome, why), (std::vector<std::uint8_t>{3, 10, 85}));
    EXPECT_EQ(outcome, RunIndexOutcome::Sent);
}

TEST(TarnicRunIndex, ReadsNothingWhereThereIsNothingToReport) {
    TempDir dir;
    const std::string path = dir.path() + "/dl.bin";
    std::string why;
    RunIndexOutcome outcome = RunIndexOutcome::NotRun;
    // No file has been written yet at this point in the test.
    EXPECT_TRUE(TarnicRunIndex::readMarkedRuns(path, outcome, why).empty()) << "missing file";
    EXPECT_EQ(outcome, RunIndexOutcome::FileUnreadable);
    EXPECT_NE(why.find("cannot open"), std::string::npos);

    Bytes equal = indexImage(7, 7);
    mark(equal, 0x8000, 2);
    mark(equal, 0x9000, 2);
    test::writeFile(path, equal);
    // Both pages mark run 2, but a tie leaves no page in use, so nothing is read.
    EXPECT_TRUE(TarnicRunIndex::readMarkedRuns(path, outcome, why).empty()) << "equal sequences";
    EXPECT_EQ(outcome, RunIndexOutcome::NoPageInUse);

    // An all-zero file would also tie at sequence 0, so the FileUnreadable outcome shows the
    // length is checked before any page is chosen.
    test::writeFile(path, Bytes(0x9100, 0));
    EXPECT_TRUE(TarnicRunIndex::readMarkedRuns(path, outcome, why).empty()) << "file ends inside the second page";
    EXPECT_EQ(outcome, RunIndexOutcome::FileUnreadable);
    EXPECT_NE(why.find("too short"), std::string::npos);
}

}  // namespace
}  // namespace strido
