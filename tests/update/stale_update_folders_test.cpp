/*
 * Checks the sweep of leftover update folders in a temporary root. It makes several folders, a
 * link and a file that share the installer's prefix, and ages them by modification time. Only the
 * folder that is old, fits the name, is a real folder and belongs to this user may go.
 */
#include "update/stale_update_folders.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace strido::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Only this user's own unpacked updates, folders with the installer's name untouched for a day, go.
TEST(StaleUpdateFolders, RemovesOnlyThisUsersUnpackedUpdatesOlderThanADay) {
    TempDir temp("strido-stale");
    const fs::path root = temp.path();
    const auto now = fs::file_time_type::clock::now();
    const auto make = [&](const std::string& name, fs::file_time_type::duration age) {
        fs::create_directories(root / name / "StridoRun.app" / "bin");
        std::ofstream(root / name / "StridoRun.app" / "bin" / "stridorun") << "program";
        // The time is set after the contents are made, because creating StridoRun.app inside would
        // refresh the folder's own time.
        fs::last_write_time(root / name, now - age);
        return root / name;
    };
    const fs::path stale = make("stridorun-update-a1B2c3", hours(30));
    const fs::path young = make("stridorun-update-d4E5f6", hours(2));
    // Same prefix and age as stale, but its suffix is not of the six-character form the removed
    // folder has.
    const fs::path otherName = make("stridorun-update-notours", hours(30));
    const fs::path target = make("kept-target", hours(30));
    fs::create_directory_symlink(target, root / "stridorun-update-L1nk00");
    std::ofstream(root / "stridorun-update-F1le00") << "a file";
    fs::path otherUser;
    if (::getuid() == 0) {
        otherUser = make("stridorun-update-n0b0dy", hours(30));
        ASSERT_EQ(::chown(otherUser.c_str(), 65534, 65534), 0);
    }

    // The result counts removed folders. 30 hours passes the one-day limit and 2 hours does not,
    // so the count is 1.
    EXPECT_EQ(removeStaleUpdateFolders(root.string(), std::chrono::system_clock::now()), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young)) << "an install under way keeps its folder";
    EXPECT_TRUE(fs::exists(otherName));
    EXPECT_TRUE(fs::is_symlink(root / "stridorun-update-L1nk00"));
    EXPECT_TRUE(fs::exists(target / "StridoRun.app" / "bin" / "stridorun")) << "a link was followed";
    EXPECT_TRUE(fs::is_regular_file(root / "stridorun-update-F1le00"));
    if (!otherUser.empty()) {
        EXPECT_TRUE(fs::exists(otherUser)) << "another user's folder was removed";
    }
}

}  // namespace
}  // namespace strido::test
