#include "app/dl_bin_backups.h"
#include "temp_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

namespace strido::test {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// The size of the test's images: "image 0", "image 1" and so on.
constexpr std::uint64_t kImageSize = 7;

void writeImage(const std::string& path, int number) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "image " << number;
}

TEST(DlBinBackups, KeepsWholeCopiesAndOnlyTheNewest) {
    TempDir dir("strido-backups");
    const std::string dlBin = dir.path() + "/dl.bin";
    const DlBinBackups backups(dir.path() + "/backups", 2, kImageSize);
    const auto start = system_clock::now();
    for (int i = 0; i < 3; ++i) {
        writeImage(dlBin, i);
        ASSERT_TRUE(backups.keep(dlBin, "KB42/../x", start + hours(i)));
    }
    const auto names = backups.list();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(readText(backups.folder() + "/" + names[0]), "image 1");
    EXPECT_EQ(readText(backups.folder() + "/" + names[1]), "image 2");
    EXPECT_NE(names[1].find("-KB42_.._x.bin"), std::string::npos) << names[1];
    // Files of its own only: nothing else in the folder is touched or counted.
    std::ofstream(backups.folder() + "/notes.txt") << "mine";
    ASSERT_TRUE(backups.keep(dlBin, "KB42", start + hours(5)));
    EXPECT_TRUE(std::filesystem::exists(backups.folder() + "/notes.txt"));
    EXPECT_EQ(backups.list().size(), 2u);
}

TEST(DlBinBackups, MissingImageIsAFailureWithItsReason) {
    TempDir dir("strido-backups");
    const DlBinBackups backups(dir.path() + "/backups", 3, kImageSize);
    std::string why;
    EXPECT_FALSE(backups.keep(dir.path() + "/dl.bin", "KB42", system_clock::now(), &why));
    EXPECT_NE(why.find("dl.bin"), std::string::npos) << why;
    // The reason is the copy's own, not the clean-up's success after it.
    EXPECT_NE(why.find(std::make_error_code(std::errc::no_such_file_or_directory).message()), std::string::npos) << why;
    EXPECT_EQ(why.find(": Success"), std::string::npos) << why;
    EXPECT_TRUE(backups.list().empty()) << "no partial copy is left under a backup's name";
}

// The name of the next copy is known ahead; a link planted at it, or at any partial name, is never written
// through.
TEST(DlBinBackups, LinksPlantedAtTheNamesWrittenNextAreNotFollowed) {
    TempDir dir("strido-backups");
    const std::string dlBin = dir.file("dl.bin");
    writeImage(dlBin, 1);
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep me";
    const DlBinBackups backups(dir.file("backups"), 3, kImageSize);
    fs::create_directory(backups.folder());
    fs::permissions(backups.folder(), fs::perms::owner_all);
    const auto when = system_clock::now();
    ASSERT_TRUE(backups.keep(dlBin, "KB42", when));
    const std::string name = backups.list().front();
    fs::remove(backups.folder() + "/" + name);
    fs::create_symlink(victim, backups.folder() + "/" + name + ".part");

    std::string why;
    ASSERT_TRUE(backups.keep(dlBin, "KB42", when, &why)) << why;
    EXPECT_EQ(readText(victim), "keep me");
    EXPECT_EQ(readText(backups.folder() + "/" + name), "image 1");
    EXPECT_EQ(fs::symlink_status(backups.folder() + "/" + name).type(), fs::file_type::regular);
}

// The backups folder follows the application folder's rule: the user's own folder, nobody else's to
// write into. Otherwise no copy is kept, and the reason says what to fix.
TEST(DlBinBackups, AFolderThatIsNotTheUsersOwnIsRefused) {
    const struct {
        const char* name;
        std::function<void(const std::string& folder, const std::string& elsewhere)> make;
        const char* says;
    } rows[] = {
        {"a link to another folder", [](const std::string& folder, const std::string& elsewhere) {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         }, "symbolic link"},
        {"a file", [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; }, "not a folder"},
        {"writable by others", [](const std::string& folder, const std::string&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::all);
         }, "chmod go-w"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("strido-backups");
        writeImage(dir.file("dl.bin"), 1);
        row.make(dir.file("backups"), dir.file("elsewhere"));
        const DlBinBackups backups(dir.file("backups"), 3, kImageSize);
        std::string why;
        EXPECT_FALSE(backups.keep(dir.file("dl.bin"), "KB42", system_clock::now(), &why));
        EXPECT_NE(why.find(row.says), std::string::npos) << why;
        EXPECT_FALSE(fs::exists(dir.file("elsewhere")) && !fs::is_empty(dir.file("elsewhere")));
    }
}

// Only what keep() writes is a backup: a regular file named exactly so, stamped no later than now, of the
// image's size. Nothing else is sent as the newest copy, nor counted or removed by the pruning.
TEST(DlBinBackups, OnlyRealBackupsAreListedAndPruned) {
    TempDir dir("strido-backups");
    const DlBinBackups backups(dir.file("backups"), 1, kImageSize);
    fs::create_directory(backups.folder());
    fs::permissions(backups.folder(), fs::perms::owner_all);
    const auto file = [&](const std::string& name) { return backups.folder() + "/" + name; };
    const std::string real = "dl-20261201-101500-KB42.bin";
    writeImage(file(real), 1);
    const std::vector<std::string> others = {"dl-zzz-not-a-stamp.bin", "dl-20991231-235959-KB42.bin",
                                             "dl-20261301-101500-KB42.bin", "dl-20261201-101500-.bin",
                                             "dl-20261201-101500-KB42.bin.part", "dl-20261201-1015-KB42.bin",
                                             "dl-20261201-101500-\x1b]0;owned\x07.bin"};
    for (const auto& name : others) writeImage(file(name), 2);
    std::ofstream(file("dl-20261202-101500-short.bin")) << "short";
    fs::create_symlink(file(real), file("dl-20261203-101500-link.bin"));
    fs::create_directory(file("dl-20261204-101500-folder.bin"));
    EXPECT_EQ(backups.list(), std::vector<std::string>{real});

    writeImage(dir.file("dl.bin"), 3);
    ASSERT_TRUE(backups.keep(dir.file("dl.bin"), "KB42", system_clock::now()));
    const auto kept = backups.list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept.front(), real) << "the older real backup is the one pruned";
    EXPECT_FALSE(fs::exists(file(real)));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(file(name))) << name;
}

TEST(DlBinBackups, KeptCountFromTheSetting) {
    const struct {
        const char* text;
        int kept;
    } rows[] = {{"3", 3}, {"1", 1}, {"0", DlBinBackups::kDefaultKept}, {"-2", DlBinBackups::kDefaultKept},
                {"5x", DlBinBackups::kDefaultKept}, {"", DlBinBackups::kDefaultKept}};
    for (const auto& row : rows) {
        const std::string value = row.text;
        EXPECT_EQ(DlBinBackups::keptFromSetting(&value), row.kept) << row.text;
    }
    EXPECT_EQ(DlBinBackups::keptFromSetting(nullptr), DlBinBackups::kDefaultKept);
}

}  // namespace
}  // namespace strido::test
