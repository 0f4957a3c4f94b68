#include "http/download_staging.h"
#include "http_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace strido::test {
namespace {

// Staging runs with the system temporary folder pointed into the test's own folder, so leftover
// temporary files show.
class DownloadStagingTest : public ::testing::Test {
protected:
    DownloadStagingTest() {
        std::filesystem::create_directories(folder.file("tmp"));
        environment.set("TMPDIR", folder.file("tmp"));
    }

    bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(folder.file("tmp")); }

    TemporaryFolder folder;
    ScopedEnv environment;
};

TEST_F(DownloadStagingTest, WholeBodyReplacesTheDestinationOnlyWhenFinished) {
    const auto destination = folder.file("fw.bin");
    writeFile(destination, "an older and longer image that must vanish entirely");
    DownloadStaging staging(destination);
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write("new ", 4));
    ASSERT_TRUE(staging.write("image", 5));
    EXPECT_EQ(readFile(destination), "an older and longer image that must vanish entirely");
    ASSERT_TRUE(staging.finish(false));
    EXPECT_EQ(readFile(destination), "new image");
    EXPECT_TRUE(staging.stagedPath().empty());
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadStagingTest, GzipBodyIsInflatedIntoTheDestination) {
    const auto destination = folder.file("fw.bin");
    const auto compressed = gzipped(std::string(70000, 'z'));
    DownloadStaging staging(destination);
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write(compressed.data(), compressed.size()));
    ASSERT_TRUE(staging.finish(true));
    EXPECT_EQ(readFile(destination), std::string(70000, 'z'));
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadStagingTest, FailuresLeaveTheDestinationAloneAndNoTemporaryFile) {
    const auto destination = folder.file("fw.bin");
    writeFile(destination, "kept");
    {
        DownloadStaging staging(destination);
        ASSERT_TRUE(staging.open());
        ASSERT_TRUE(staging.write("not gzip at all", 15));
        EXPECT_FALSE(staging.finish(true));
        EXPECT_FALSE(staging.stagedPath().empty());
    }
    {
        DownloadStaging abandoned(destination);
        ASSERT_TRUE(abandoned.open());
        ASSERT_TRUE(abandoned.write("half", 4));
    }
    {
        DownloadStaging unopened(destination);
        EXPECT_FALSE(unopened.write("x", 1));
        EXPECT_FALSE(unopened.finish(false));
    }
    EXPECT_EQ(readFile(destination), "kept");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadStagingTest, DestinationInAMissingFolderFailsAndNamesTheStagedFile) {
    DownloadStaging staging(folder.file("missing/fw.bin"));
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write("x", 1));
    EXPECT_FALSE(staging.finish(false));
    EXPECT_EQ(std::filesystem::path(staging.stagedPath()).parent_path(), std::filesystem::path(folder.file("tmp")));
}

}  // namespace
}  // namespace strido::test
