// Where the program keeps things in shared places: only a folder of this user's own, not a link, that
// no one else may write, whatever made the folder first.
#include "core/private_folder.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace strido {
namespace {

namespace fs = std::filesystem;

// Each row builds what stands at path, and then make and check must agree. A path that is used
// ends as a folder with no group or other permission bits (mode & 077 is 0). A refused path gives
// an invalid descriptor and a reason naming what is wrong.
TEST(PrivateFolder, OnlyAFolderOfTheUsersOwnThatNoOneElseMayWriteIsUsed) {
    test::TempDir dir("strido-private-folder");
    const std::string path = dir.file("stridorun");
    const struct {
        const char* name;
        std::function<void()> make;  // what stands at the path before it is made
        const char* says;            // nullptr: it is used
        // rootOnly rows need chown to a different uid, which needs privilege, so the test skips
        // them when it is not run as root.
        bool rootOnly = false;
    } rows[] = {
        {"missing: made for the user alone", [] {}, nullptr},
        {"an existing private folder",
         [&] {
             fs::create_directory(path);
             fs::permissions(path, fs::perms::owner_all);
         },
         nullptr},
        {"others may write in it",
         [&] {
             fs::create_directory(path);
             // The sticky bit does not help: a folder that any user may write is refused.
             fs::permissions(path, fs::perms::all | fs::perms::sticky_bit);
         },
         "others may write in it"},
        {"its group may write in it",
         [&] {
             fs::create_directory(path);
             // Group write permission counts as others writing and gives the same message.
             fs::permissions(path, fs::perms::owner_all | fs::perms::group_all);
         },
         "others may write in it"},
        {"a link to a private folder",
         [&] {
             fs::create_directory(dir.file("elsewhere"));
             fs::create_directory_symlink(dir.file("elsewhere"), path);
         },
         "it is a symbolic link"},
        {"a file", [&] { std::ofstream(path) << "x"; }, "it is not a folder"},
        {"another user's folder",
         [&] {
             fs::create_directory(path);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && ::geteuid() != 0) continue;
        // Each row starts from an empty path and no elsewhere folder, so one row's leftovers
        // cannot affect the next.
        fs::remove_all(path);
        fs::remove_all(dir.file("elsewhere"));
        row.make();
        std::string why;
        const UniqueFd made = PrivateFolder::make(path, &why);
        // check is called with nullptr for the reason, so it must work without a reason string.
        const bool checked = PrivateFolder::check(path, nullptr);
        if (row.says == nullptr) {
            EXPECT_TRUE(made.valid()) << why;
            EXPECT_TRUE(checked);
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            // lstat examines path itself, not what a link there would point to.
            EXPECT_EQ(st.st_mode & 077, 0u);
        } else {
            EXPECT_FALSE(made.valid());
            EXPECT_FALSE(checked);
            EXPECT_EQ(why, "The folder " + path + " is not used: " + row.says +
                               " (only a folder of this user's own that no one else may write is used)");
        }
    }
}

}  // namespace
}  // namespace strido
