#include "app/dl_bin_backups.h"
#include "temp_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace strido::test {
namespace {

using namespace std::chrono;

TEST(DlBinBackups, KeepsWholeCopiesAndOnlyTheNewest) {
    TempDir dir("strido-backups");
    const std::string dlBin = dir.path() + "/dl.bin";
    const DlBinBackups backups(dir.path() + "/backups", 2);
    const auto start = system_clock::now();
    for (int i = 0; i < 3; ++i) {
        std::ofstream(dlBin, std::ios::binary | std::ios::trunc) << "image " << i;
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
    const DlBinBackups backups(dir.path() + "/backups", 3);
    std::string why;
    EXPECT_FALSE(backups.keep(dir.path() + "/dl.bin", "KB42", system_clock::now(), &why));
    EXPECT_NE(why.find("dl.bin"), std::string::npos) << why;
    EXPECT_TRUE(backups.list().empty()) << "no partial copy is left under a backup's name";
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
