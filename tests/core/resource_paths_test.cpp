/*
 * Tests how the program finds its folders: the resource folder of an installed copy beside its bin
 * folder, the resource folder taken from the environment or from the build's source folder, the
 * XDG data search order with the bundle last, and which of those folders supplies a named data
 * file. Each test sets its environment through ScopedEnv and builds its folders under a TempDir,
 * so the results do not depend on the machine's own data folders.
 */
#include "core/resource_paths.h"

#include "scoped_env.h"
#include "temp_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace strido {
namespace {

namespace fs = std::filesystem;

TEST(ResourcePathsTest, AnInstalledProgramFindsItsResourcesBesideItsBinFolder) {
    test::TempDir prefix("strido-resources");
    const std::string app = prefix.path() + "/StridoRun.app";
    fs::create_directories(app + "/bin");
    // A bin folder alone is not enough: with no share/stridorun beside it, the answer is empty.
    EXPECT_EQ(installedResourceDirectory(app + "/bin/stridorun-cli"), "");
    fs::create_directories(app + "/share/stridorun");
    // Once share/stridorun exists under the binary's grandparent, that folder is the answer.
    EXPECT_EQ(installedResourceDirectory(app + "/bin/stridorun-cli"), app + "/share/stridorun");
    EXPECT_EQ(installedResourceDirectory(""), "");
}

TEST(ResourcePathsTest, TheEnvironmentWinsAndTheBuildTreeFallsBackToTheSourceFolder) {
    // The tests run from the build tree, which has no share/stridorun beside its bin folder.
    test::ScopedEnv env;
    env.unset("STRIDORUN_RESOURCE_DIR");
    // With the variable unset and no installed folder, the STRIDO_RESOURCE_DIR value built into
    // the tests is used.
    EXPECT_EQ(resourceDirectory(), STRIDO_RESOURCE_DIR);
    env.set("STRIDORUN_RESOURCE_DIR", "/elsewhere");
    EXPECT_EQ(resourceDirectory(), "/elsewhere");
    // executablePath names the running test binary itself.
    EXPECT_EQ(fs::path(executablePath()).filename(), "core_tests");
}

TEST(ResourcePathsTest, DataFoldersFollowTheXdgRulesWithTheBundleLast) {
    test::ScopedEnv env;
    env.set("HOME", "/home/runner");
    env.set("STRIDORUN_RESOURCE_DIR", "/bundle");
    // In the rows, unset variables give ~/.local/share, then /usr/local/share, then /usr/share.
    // Relative and empty entries of XDG_DATA_DIRS are dropped, and a trailing slash is trimmed, so
    // "/srv/share/" gives "/srv/share/stridorun". An empty XDG_DATA_DIRS falls back to the
    // defaults.
    const struct {
        const char* name;
        const char* dataHome;  // nullptr: unset
        const char* dataDirs;
        std::vector<std::string> folders;
    } rows[] = {
        {"nothing set", nullptr, nullptr,
         {"/home/runner/.local/share/stridorun", "/usr/local/share/stridorun", "/usr/share/stridorun", "/bundle"}},
        {"both set, relative entries skipped", "/data", "/opt/share:relative/share::/srv/share/",
         {"/data/stridorun", "/opt/share/stridorun", "/srv/share/stridorun", "/bundle"}},
        {"a relative data home counts as unset", "data", "",
         {"/home/runner/.local/share/stridorun", "/usr/local/share/stridorun", "/usr/share/stridorun", "/bundle"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.dataHome ? env.set("XDG_DATA_HOME", row.dataHome) : env.unset("XDG_DATA_HOME");
        row.dataDirs ? env.set("XDG_DATA_DIRS", row.dataDirs) : env.unset("XDG_DATA_DIRS");
        EXPECT_EQ(dataSearchFolders(), row.folders);
        // The user's own data folder is the head of the search list in every row.
        EXPECT_EQ(userDataFolder(), row.folders.front());
    }
}

// The user's own copy wins over the machine's, the machine's over the bundle's; a folder of that name
// is no file.
TEST(ResourcePathsTest, TheFirstFolderHoldingTheFileWins) {
    test::TempDir root("strido-data");
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", root.file("home"));
    env.set("XDG_DATA_DIRS", root.file("local") + ":" + root.file("usr"));
    env.set("STRIDORUN_RESOURCE_DIR", root.file("bundle"));
    EXPECT_EQ(findDataFile("DlDa.bin"), "");
    // Created from the weakest folder to the strongest, so each new copy must take over the
    // answer.
    const char* const inOrderOfLosing[] = {"bundle", "usr/stridorun", "local/stridorun"};
    for (const char* folder : inOrderOfLosing) {
        fs::create_directories(root.file(folder));
        test::writeText(root.file(folder) + "/DlDa.bin", folder);
        EXPECT_EQ(findDataFile("DlDa.bin"), root.file(folder) + "/DlDa.bin");
    }
    // A directory named DlDa.bin in the user's folder is passed over, and the machine's file still
    // wins.
    fs::create_directories(root.file("home/stridorun/DlDa.bin"));
    EXPECT_EQ(findDataFile("DlDa.bin"), root.file("local/stridorun/DlDa.bin"));
    fs::remove(root.file("home/stridorun/DlDa.bin"));
    test::writeText(root.file("home/stridorun/DlDa.bin"), "the user's");
    EXPECT_EQ(findDataFile("DlDa.bin"), root.file("home/stridorun/DlDa.bin"));
}

}  // namespace
}  // namespace strido
