/*
 * Checks the generated 8 MiB memory image: the same seed gives the same bytes and another seed
 * gives others. It checks the two run-index pages for their sequence number and marked runs, an
 * erased page for an empty index, and the refusal of run numbers outside the index.
 */
#include "core/bytes.h"
#include "tools/watchsim/memory_image.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace strido {
namespace {

// A run is marked when the first byte of its record equals kRunMarkedForUpload. Run n's record
// starts at page + kRunRecordOffset + kRunRecordSize × (n − 1), for n from 1 to kRunRecordCount.
std::vector<int> markedRuns(const Bytes& image, std::uint32_t page) {
    std::vector<int> runs;
    for (int run = 1; run <= kRunRecordCount; ++run)
        if (image[page + kRunRecordOffset + kRunRecordSize * (run - 1)] == kRunMarkedForUpload) runs.push_back(run);
    return runs;
}

TEST(MemoryImageTest, SameSeedSameImageOtherSeedOtherImage) {
    MemoryImageOptions options;
    const Bytes first = makeMemoryImage(options);
    ASSERT_EQ(first.size(), 8u * 1024 * 1024);
    EXPECT_TRUE(first == makeMemoryImage(options));
    options.seed = 2;
    const Bytes other = makeMemoryImage(options);
    // Compare outside the run index, which is the same for both.
    EXPECT_FALSE(std::equal(first.begin() + 0x10000, first.end(), other.begin() + 0x10000));
    // Not a constant fill: a fetch that loses or repeats a block must show in a comparison.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 0x8000, first.begin() + 0x20000));
}

TEST(MemoryImageTest, RunIndexPagesCarrySequenceAndExactlyTheMarkedRuns) {
    MemoryImageOptions options;
    // Twenty seeds show that seeded content never leaves a stray marked run on either page.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        options.seed = seed;
        options.pageA = {0x01020304, {1, 2, 85}};
        options.pageB = {7, {}};
        const Bytes image = makeMemoryImage(options);
        EXPECT_EQ(getLe32(&image[kRunIndexPageA]), 0x01020304u);
        EXPECT_EQ(getLe32(&image[kRunIndexPageB]), 7u);
        EXPECT_EQ(markedRuns(image, kRunIndexPageA), (std::vector<int>{1, 2, 85}));
        EXPECT_TRUE(markedRuns(image, kRunIndexPageB).empty()) << "seed " << seed;
    }
}

TEST(MemoryImageTest, EmptyPageIsErased) {
    MemoryImageOptions options;
    // The empty sequence value wins over the marked run 4: the whole page stays 0xFF.
    options.pageA = {kEmptyRunIndexSequence, {4}};
    const Bytes image = makeMemoryImage(options);
    EXPECT_TRUE(std::all_of(image.begin() + kRunIndexPageA, image.begin() + kRunIndexPageA + kRunIndexPageSize,
                            [](std::uint8_t b) { return b == 0xFF; }));
    // With default options page B marks runs 3 and 10.
    EXPECT_EQ(markedRuns(image, kRunIndexPageB), (std::vector<int>{3, 10}));
}

TEST(MemoryImageTest, RunNumbersOutsideTheIndexAreRefused) {
    // 85 is accepted above and 86 is refused here, so valid run numbers are 1 to 85.
    for (int run : {0, 86, -1}) {
        MemoryImageOptions options;
        options.pageB.markedRuns = {run};
        EXPECT_THROW(makeMemoryImage(options), std::invalid_argument) << run;
    }
}

}  // namespace
}  // namespace strido
