/*
 * Exercises the lookup and creation of the per-user data folder. The folder lives under
 * XDG_DATA_HOME or, when that is unset or relative, under .local/share in HOME. New levels are
 * made owner-only, an existing folder is returned untouched, and failures come back as an
 * ErrorValue or a log line. A folder that the group or others can write, or that another user
 * owns, is refused with a reason naming the folder and the command that would tighten it.
 */
#include "settings/application_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace strido {
namespace {

// Masks with 07777 so the setuid, setgid and sticky bits count along with the permissions. Returns
// 0 when stat fails, so a missing path never equals an expected mode.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

bool isDirectory(const std::string& path) { return std::filesystem::is_directory(path); }

using ApplicationFolder = test::SettingsSandbox;

TEST_F(ApplicationFolder, CreatedUnderTheDataHomeOwnerOnly) {
    const auto folder = applicationSupportDirectory();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, temp.path() + "/data/stridorun");
    EXPECT_TRUE(isDirectory(*folder));
    // Both the new folder and the data home that had to be created for it get mode 0700.
    EXPECT_EQ(modeOf(*folder), 0700u);
    EXPECT_EQ(modeOf(temp.path() + "/data"), 0700u);
}

TEST_F(ApplicationFolder, ExistingFolderIsReturnedAndLeftAlone) {
    // The folder is made in advance with mode 0755 and a file inside it. Its modification time is
    // kept to show that the call neither recreates nor changes it.
    std::filesystem::create_directories(appFolder());
    ::chmod(appFolder().c_str(), 0755);
    test::writeText(appFolder() + "/dl.bin", "data");
    const auto before = std::filesystem::last_write_time(appFolder());

    // Called twice, so a lookup of a folder that already exists is checked again after the first
    // call.
    EXPECT_EQ(applicationSupportDirectory(), appFolder());
    EXPECT_EQ(applicationSupportDirectory(), appFolder());
    EXPECT_EQ(modeOf(appFolder()), 0755u) << "an existing folder keeps its mode";
    EXPECT_EQ(std::filesystem::last_write_time(appFolder()), before);
    EXPECT_EQ(test::readText(appFolder() + "/dl.bin"), "data");
}

TEST_F(ApplicationFolder, DefaultsToLocalShareInHome) {
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(applicationSupportDirectory(), temp.path() + "/home/.local/share/stridorun");
    // A relative XDG_DATA_HOME is ignored, and the HOME default is used instead.
    env.set("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(applicationSupportDirectory(), temp.path() + "/home/.local/share/stridorun")
        << "a relative data home does not count";
}

TEST_F(ApplicationFolder, ComponentOfSeveralLevelsCreatesEveryLevel) {
    // The error is seeded with stale values so the test can see that a success resets it.
    ErrorValue error{"stale", 5, {}};
    const auto path = findOrCreateDirectory(std::string("one/two/three"), &error);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, temp.path() + "/data/one/two/three");
    EXPECT_TRUE(isDirectory(*path));
    EXPECT_TRUE(error.domain.empty()) << "success clears the error place";
    // With no component, the data home itself is returned.
    EXPECT_EQ(findOrCreateDirectory(std::nullopt), temp.path() + "/data");
}

TEST_F(ApplicationFolder, CreationFailureReportsThePosixError) {
    test::writeText(temp.path() + "/plain-file", "not a folder");
    // The data home lies beneath a regular file, so creation fails with ENOTDIR. The reported path
    // is that file, the first component that is not a folder.
    env.set("XDG_DATA_HOME", temp.path() + "/plain-file/data");

    ErrorValue error;
    EXPECT_EQ(findOrCreateDirectory(std::string("stridorun"), &error), std::nullopt);
    EXPECT_EQ(error.domain, ErrorValue::kPosixDomain);
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_EQ(error.userInfo[ErrorValue::kFilePathKey], temp.path() + "/plain-file");

    // A null error pointer is accepted on failure.
    EXPECT_EQ(findOrCreateDirectory(std::string("stridorun"), nullptr), std::nullopt);

    test::LogCapture log;
    // With no place for an error, the failure goes to the log instead.
    EXPECT_EQ(applicationSupportDirectory(), std::nullopt);
    EXPECT_TRUE(log.contains("Unable to find or create application support directory: "));
}

TEST_F(ApplicationFolder, NoDataHomeAtAllIsALocationError) {
    env.unset("XDG_DATA_HOME");
    // A relative HOME and no XDG_DATA_HOME leave no usable base. This is reported with code 0 in
    // the location domain, not as a POSIX error.
    env.set("HOME", "not-absolute");
    ErrorValue error;
    EXPECT_EQ(findOrCreateDirectory(std::string("stridorun"), &error), std::nullopt);
    EXPECT_EQ(error.domain, "DirectoryLocationDomain");
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.localizedDescription(), "No path found for directory in domain.");
    EXPECT_EQ(error.userInfo.count("NSSearchPathDirectory"), 1u);
    EXPECT_EQ(error.userInfo.count("NSSearchPathDomainMask"), 1u);
}

TEST_F(ApplicationFolder, FolderOthersCouldPlantLinksInIsRefusedWithTheFix) {
    const struct {
        const char* name;
        std::function<bool(const std::string&)> spoil;
        const char* fix;
    } rows[] = {
        {"writable by the group", [](const std::string& f) { return ::chmod(f.c_str(), 0770) == 0; }, "chmod go-w"},
        {"writable by everybody", [](const std::string& f) { return ::chmod(f.c_str(), 01777) == 0; }, "chmod go-w"},
        {"owned by another user", [](const std::string& f) { return ::chown(f.c_str(), ::geteuid() + 1, -1) == 0; },
         "chown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh owner-only folder, so a change made by an earlier row does
        // not carry over.
        std::filesystem::remove_all(appFolder());
        std::filesystem::create_directories(appFolder());
        ::chmod(appFolder().c_str(), 0700);
        if (!row.spoil(appFolder())) continue;  // changing the owner needs root
        std::string why;
        // When asked for a reason, the refusal names the folder and the command to run.
        EXPECT_EQ(applicationSupportDirectory(&why), std::nullopt);
        EXPECT_NE(why.find(appFolder()), std::string::npos) << why;
        EXPECT_NE(why.find(row.fix), std::string::npos) << why;
        test::LogCapture log;
        EXPECT_EQ(applicationSupportDirectory(), std::nullopt);
        EXPECT_TRUE(log.contains(row.fix)) << "the refusal is logged when nobody asks for the reason";
    }
    std::filesystem::remove_all(appFolder());
    // The folder was removed after the loop, so this call creates it anew and accepts it.
    EXPECT_EQ(applicationSupportDirectory(), appFolder()) << "a fresh folder is fine";
}

}  // namespace
}  // namespace strido
