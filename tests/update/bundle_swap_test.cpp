/*
 * Tests BundleSwap::install, which replaces an installed StridoRun.app folder with a staged one
 * and returns an empty string on success or a description of the problem otherwise. The fixture
 * builds an old install under one temporary parent and a new source tree under another, and
 * records the old listing first. Refusal tests compare against that listing and also check that no
 * other entry sits beside the install. One test covers a full swap and the modes it leaves.
 * Parameterised rows plant an entry the copy must refuse, and the last two tests refuse wrong
 * names and a linked target.
 */
#include "update/bundle_swap.h"

#include "temp_dir.h"
#include "update_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace strido {
namespace {

namespace fs = std::filesystem;

// Masks to permission, setuid, setgid and sticky bits so results compare to octal literals; lstat
// judges a link itself, and on failure st stays zeroed so the mode reads 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class BundleSwapTest : public ::testing::Test {
protected:
    // The trees differ on purpose: only-in-old exists only in the install, and stridorun-cli and
    // DlDa.bin only in the source, so a merge instead of a replacement shows in the listings.
    BundleSwapTest() {
        fs::create_directories(source_);
        fs::create_directories(installed_);
        test::writeText(installed_ + "/bin/stridorun", "old program");
        test::writeText(installed_ + "/share/stridorun/en.lproj/Localizable.json", "{\"old\": 1}");
        test::writeText(installed_ + "/only-in-old", "gone after the swap");
        // Recorded before the source is written, so the refusal tests can prove that nothing
        // changed.
        oldTree_ = test::listTree(installed_);

        test::writeText(source_ + "/bin/stridorun", "new program");
        test::writeText(source_ + "/bin/stridorun-cli", "new cli");
        test::writeText(source_ + "/share/stridorun/en.lproj/Localizable.json", "{\"new\": 1}");
        test::writeText(source_ + "/share/stridorun/DlDa.bin", std::string(100, 'a'));
    }

    void expectOldInstallWhole() {
        EXPECT_EQ(test::listTree(installed_), oldTree_);
        EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "old program");
        // Nothing left beside the installed folder.
        for (const auto& path : test::listTree(parent_.path())) EXPECT_EQ(path.rfind("StridoRun.app", 0), 0u) << path;
    }

    test::TempDir temp_{"strido-swap"};
    test::TempDir parent_{"strido-prefix"};
    // Declared after temp_ and parent_ because members initialise in declaration order and these
    // call their path().
    std::string source_ = temp_.path() + "/StridoRun.app";
    std::string installed_ = parent_.path() + "/StridoRun.app";
    std::vector<std::string> oldTree_;
};

TEST_F(BundleSwapTest, ReplacesTheWholeFolderWithFixedPermissions) {
    // Setuid, setgid and write for all are added to the source, yet the checks below expect 0644
    // and 0755, so modes are set by the swap and not carried over.
    chmod((source_ + "/share/stridorun/DlDa.bin").c_str(), 06777);
    chmod((source_ + "/share").c_str(), 0777);

    // ASSERT stops the test when the swap reports a problem, since every later check would be
    // meaningless.
    ASSERT_EQ(BundleSwap::install(source_, installed_), "");

    EXPECT_EQ(test::listTree(installed_), test::listTree(source_));
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "new program");
    EXPECT_FALSE(fs::exists(installed_ + "/only-in-old"));
    EXPECT_EQ(modeOf(installed_), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/bin/stridorun-cli"), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/share"), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/share/stridorun/DlDa.bin"), 0644u);
    // The old folder is gone, not left under a hidden name.
    for (const auto& path : test::listTree(parent_.path())) EXPECT_EQ(path.rfind("StridoRun.app", 0), 0u) << path;
}

// name becomes the case's test name through the instantiation's lambda; plant adds one entry to
// the source that install must refuse.
struct RefusalCase {
    const char* name;
    std::function<void(const std::string& source, const std::string& outside)> plant;
};

class BundleSwapRefusalTest : public BundleSwapTest, public ::testing::WithParamInterface<RefusalCase> {};

// A copy that stops half-way (the entries after the bad one are never copied) leaves the installed
// program as it was and nothing beside it.
TEST_P(BundleSwapRefusalTest, LeavesTheInstalledFolderWhole) {
    // Lies in temp_ but outside StridoRun.app, so only a followed link could reach it.
    const std::string outside = temp_.path() + "/secret";
    test::writeText(outside, "not for the copy");
    GetParam().plant(source_, outside);

    const std::string problem = BundleSwap::install(source_, installed_);
    EXPECT_NE(problem, "");
    expectOldInstallWhole();
}

INSTANTIATE_TEST_SUITE_P(
    HalfWay, BundleSwapRefusalTest,
    ::testing::Values(
        RefusalCase{"symbolic_link_to_a_file_outside",
                    [](const std::string& source, const std::string& outside) {
                        fs::create_symlink(outside, source + "/share/stridorun/zz-link");
                    }},
        RefusalCase{"symbolic_link_to_a_folder_outside",
                    [](const std::string& source, const std::string& outside) {
                        // The link points at the temp folder itself, which holds both the source
                        // tree and the secret.
                        fs::create_directory_symlink(fs::path(outside).parent_path(), source + "/share/zz-folder");
                    }},
        RefusalCase{"named_pipe", [](const std::string& source,
                                     const std::string&) { mkfifo((source + "/bin/zz-pipe").c_str(), 0644); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Three refusals: a target not named StridoRun.app, a source that is the temp folder rather than
// the StridoRun.app in it, and a bare relative source name; none may touch the installed program.
TEST_F(BundleSwapTest, RefusesFoldersNotNamedAsTheProgram) {
    const std::string other = parent_.path() + "/etc";
    fs::create_directories(other);
    EXPECT_NE(BundleSwap::install(source_, other), "");
    EXPECT_NE(BundleSwap::install(temp_.path(), installed_), "");
    EXPECT_NE(BundleSwap::install("StridoRun.app", installed_), "");
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "old program");
}

TEST_F(BundleSwapTest, RefusesAnInstalledPathThatIsASymbolicLink) {
    const std::string elsewhere = temp_.path() + "/elsewhere/StridoRun.app";
    fs::create_directories(elsewhere);
    const std::string link = temp_.path() + "/linked/StridoRun.app";
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(elsewhere, link);
    // The link is itself named StridoRun.app, so only its being a link can cause the refusal; the
    // still-empty target shows nothing was written through it.
    EXPECT_NE(BundleSwap::install(source_, link), "");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace strido
