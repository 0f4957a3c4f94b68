/*
 * Tests DownloadStaging, which is used by calling open, then write for each chunk, then finish
 * with a flag saying whether the bytes are gzip to inflate. The bytes go to a temporary file under
 * TMPDIR, and the destination changes only when finish succeeds, which replaces it whole. A failed
 * finish leaves the destination alone and keeps stagedPath naming the temporary file. The tests
 * also check that no temporary file remains after a successful finish or once the object is
 * destroyed.
 */
#include "http/download_staging.h"
#include "http_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace strido::test {
namespace {

// Staging runs with the system temporary folder pointed into the test's own folder, so leftover
// temporary files show.
class DownloadStagingTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so folder already exists here and
    // folder.file("tmp") names a place inside it.
    DownloadStagingTest() {
        std::filesystem::create_directories(folder.file("tmp"));
        environment.set("TMPDIR", folder.file("tmp"));
    }

    bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(folder.file("tmp")); }

    // folder is declared before environment, so environment is destroyed first, while the folder
    // still exists.
    TempDir folder;
    ScopedEnv environment;
};

TEST_F(DownloadStagingTest, WholeBodyReplacesTheDestinationOnlyWhenFinished) {
    const auto destination = folder.file("fw.bin");
    // An older, longer file shows a real replacement, because writing over it in place would leave
    // its trailing bytes.
    writeText(destination, "an older and longer image that must vanish entirely");
    DownloadStaging staging(destination);
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write("new ", 4));
    ASSERT_TRUE(staging.write("image", 5));
    // Nothing reaches the destination before finish.
    EXPECT_EQ(readText(destination), "an older and longer image that must vanish entirely");
    ASSERT_TRUE(staging.finish(false));
    EXPECT_EQ(readText(destination), "new image");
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
    EXPECT_EQ(readText(destination), std::string(70000, 'z'));
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadStagingTest, FailuresLeaveTheDestinationAloneAndNoTemporaryFile) {
    const auto destination = folder.file("fw.bin");
    writeText(destination, "kept");
    {
        DownloadStaging staging(destination);
        ASSERT_TRUE(staging.open());
        // Plain text passed with the gzip flag set makes inflation fail, and stagedPath still
        // names the file afterwards.
        ASSERT_TRUE(staging.write("not gzip at all", 15));
        EXPECT_FALSE(staging.finish(true));
        EXPECT_FALSE(staging.stagedPath().empty());
    }
    {
        // Destroyed without finish, so the destructor must remove the partly written file for the
        // empty-folder check at the end to pass.
        DownloadStaging abandoned(destination);
        ASSERT_TRUE(abandoned.open());
        ASSERT_TRUE(abandoned.write("half", 4));
    }
    {
        // Without open, both write and finish fail.
        DownloadStaging unopened(destination);
        EXPECT_FALSE(unopened.write("x", 1));
        EXPECT_FALSE(unopened.finish(false));
    }
    EXPECT_EQ(readText(destination), "kept");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadStagingTest, DestinationInAMissingFolderFailsAndNamesTheStagedFile) {
    DownloadStaging staging(folder.file("missing/fw.bin"));
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write("x", 1));
    EXPECT_FALSE(staging.finish(false));
    // The staged file lies directly in the TMPDIR folder, so its path can be reported after the
    // failure.
    EXPECT_EQ(std::filesystem::path(staging.stagedPath()).parent_path(), std::filesystem::path(folder.file("tmp")));
}

TEST_F(DownloadStagingTest, AcrossFileSystemsALinkAtTheDestinationIsReplacedNotFollowed) {
    // With the temporary folder on another file system the body cannot be renamed into place; it is
    // copied beside the destination first, so a link planted at the destination is never written through.
    char pattern[] = "/dev/shm/strido-staging-XXXXXX";
    // mkdtemp replaces the X's with a fresh folder name; without /dev/shm the test is skipped.
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::filesystem::path otherTemporary(pattern);
    struct stat there {};
    struct stat here {};
    // Equal device numbers mean one file system, where the cross-file-system path is never taken,
    // so the test is skipped.
    if (::stat(pattern, &there) != 0 || ::stat(folder.path().c_str(), &here) != 0 || there.st_dev == here.st_dev) {
        std::filesystem::remove_all(otherTemporary);
        GTEST_SKIP() << "/dev/shm is on the test folder's file system";
    }
    environment.set("TMPDIR", pattern);
    const auto victim = folder.file("victim");
    writeText(victim, "keep me");
    // fw.bin is a link to victim, and finish must swap the link for a regular file.
    std::filesystem::create_symlink(victim, folder.file("fw.bin"));

    DownloadStaging staging(folder.file("fw.bin"));
    ASSERT_TRUE(staging.open());
    ASSERT_TRUE(staging.write("new image", 9));
    EXPECT_TRUE(staging.finish(false));
    EXPECT_EQ(readText(victim), "keep me") << "the download was written through the link";
    EXPECT_FALSE(std::filesystem::is_symlink(folder.file("fw.bin")));
    EXPECT_EQ(readText(folder.file("fw.bin")), "new image");
    EXPECT_TRUE(std::filesystem::is_empty(otherTemporary));
    std::filesystem::remove_all(otherTemporary);
}

}  // namespace
}  // namespace strido::test
