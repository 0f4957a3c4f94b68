// The whole tool update: the web service simulator offers a newer tool, the web manager downloads the
// build's real, signed "update-tool.zip" (or a crafted one), and the installer checks it and puts it
// into a temporary prefix, through the stand-in for pkexec where the prefix is not the user's own.
// Starting the new program is the caller's part (the progress window's test covers it).
#include "update/tool_installer.h"

#include "archive/zip_archive.h"
#include "scoped_env.h"
#include "signed_update_support.h"
#include "temp_dir.h"
#include "update_test_support.h"
#include "web/tarnic_web_action.h"
#include "web_manager_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "update/update_limits.h"

namespace strido {
namespace {

namespace fs = std::filesystem;
using Outcome = ToolInstaller::Outcome;

constexpr uid_t kOtherUser = 65534;  // "nobody": a prefix that is not the test user's own

enum class Archive { Built, WithoutBundle, HostileNames, Tampered, Unsigned, Older, OtherKey, Bomb };

struct UpdateCase {
    const char* name;
    Archive archive;
    bool othersPrefix;       // the installed folder belongs to someone else, so rights are needed
    const char* answer;      // the stand-in's answer in place of the dialog
    const char* fileLimit;   // caps the copy's file size, so it fails half-way
    Outcome outcome;
    bool runnerAsked;
    UpdateCheck check = UpdateCheck::Passed;
    const char* tamper = "";  // a file the stand-in changes after the program's check, before the helper's
};

std::string runForOutput(const std::string& program, const std::string& argument) {
    const std::string command = "'" + program + "' " + argument;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

class ToolUpdateTest : public WebManagerFixture, public ::testing::WithParamInterface<UpdateCase> {
protected:
    void SetUp() override {
        WebManagerFixture::SetUp();
        prefix_ = tempDir_ + "/prefix";
        app_ = prefix_ + "/StridoRun.app";
        unpackRoot_ = tempDir_ + "/tmp";
        fs::create_directories(unpackRoot_);
        env_.set(AdminAuthentication::kRunnerVariable, test::kStandInPkexec);
        env_.set(test::kStandInRecord, tempDir_ + "/runner-args");
        env_.set(test::kStandInFolderMode, tempDir_ + "/unpack-mode");
        env_.set("TMPDIR", unpackRoot_);
    }

    // An older install: its own copy of the install helper, an old program and a marker of its own.
    void makeOldInstall(bool othersPrefix) {
        test::writeText(app_ + "/bin/stridorun", "#!/bin/sh\necho old\n");
        test::writeText(app_ + "/VERSION-0.9", "old");
        fs::copy_file(STRIDO_INSTALL_HELPER, app_ + "/bin/stridorun-install-update");
        chmod((app_ + "/bin/stridorun-install-update").c_str(), 0755);
        oldTree_ = test::listTree(prefix_);
        if (othersPrefix) {
            ASSERT_EQ(chown(prefix_.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(chown(app_.c_str(), kOtherUser, kOtherUser), 0);
        }
    }

    std::string archiveFile(Archive kind) {
        if (kind == Archive::Built) return STRIDO_UPDATE_ARCHIVE;
        const std::string zipPath = tempDir_ + "/crafted.zip";
        if (kind == Archive::WithoutBundle || kind == Archive::HostileNames) {
            const std::string payload = tempDir_ + "/payload";
            test::writeText(payload, "#!/bin/sh\necho planted\n");
            ZipArchive zip;
            EXPECT_TRUE(zip.createZipFile(zipPath));
            if (kind == Archive::WithoutBundle) {
                EXPECT_TRUE(zip.addFileToZip(payload, "Other.app/bin/stridorun"));
                EXPECT_TRUE(zip.addFileToZip(payload, "README"));
            } else {
                EXPECT_TRUE(zip.addFileToZip(payload, "StridoRun.app/bin/stridorun"));
                EXPECT_TRUE(zip.addFileToZip(payload, "../escaped"));
                EXPECT_TRUE(zip.addFileToZip(payload, "StridoRun.app/../../escaped-too"));
            }
            EXPECT_TRUE(zip.closeZipFile());
            return zipPath;
        }
        // A signed update of the test's own, spoilt as the row asks.
        const std::string root = tempDir_ + "/crafted";
        test::makeNewProgram(root);
        const UpdateSigner key = test::buildKey();
        switch (kind) {
        case Archive::Tampered:
            test::signProgram(root, "9.9.9", key);
            test::writeText(root + "/StridoRun.app/bin/stridorun", "#!/bin/sh\necho planted\n");
            break;
        case Archive::Older: test::signProgram(root, "0.9", key); break;
        case Archive::OtherKey: test::signProgram(root, "9.9.9", *UpdateSigner::generate()); break;
        case Archive::Bomb:
            // Zeros pack small: a few kilobytes in the archive, more than an update may hold unpacked.
            test::writeText(root + "/StridoRun.app/share/zeros",
                            std::string(static_cast<std::size_t>(update_limits::kMaxTotalBytes) + 2 * 1024 * 1024, '\0'));
            break;
        default: break;
        }
        test::zipFolder(root, zipPath);
        fs::remove_all(root);
        return zipPath;
    }

    // Check, download and install, as the progress window runs them.
    std::optional<ToolInstaller::Result> update(const std::string& archive) {
        sim_.setToolArchiveFile(archive);
        makeManager();
        manager_->checkMacToolVersion();
        if (!waitForResults(1) || delegate_.results.back() != RecordingWebDelegate::Result{TarnicWebToolCheckDone, 0}) {
            return {};
        }
        manager_->downloadUpdateMacTool();
        if (!waitForResults(2) || delegate_.results.back() != RecordingWebDelegate::Result{TarnicWebToolDownloaded, 0}) {
            return {};
        }
        AdminAuthentication runner(loop_);
        ToolInstaller installer(loop_, runner);
        std::optional<ToolInstaller::Result> result;
        installer.install(manager_->tarnicNewToolInfo().downloadAppPath, app_,
                          [&](const ToolInstaller::Result& r) { result = r; });
        waitFor([&] { return result.has_value(); }, 60.0);
        return result;
    }

    test::ScopedEnv env_;
    std::string prefix_;
    std::string app_;
    std::string unpackRoot_;
    std::vector<std::string> oldTree_;
};

TEST_P(ToolUpdateTest, InstallsOrLeavesTheOldProgramWhole) {
    const auto& row = GetParam();
    if (row.othersPrefix && geteuid() != 0) GTEST_SKIP() << "a prefix owned by another user needs root to make";
    makeOldInstall(row.othersPrefix);
    env_.set(test::kStandInAnswer, row.answer);
    env_.set(test::kStandInFileLimit, row.fileLimit);
    env_.set(test::kStandInTamper, row.tamper);

    const auto result = update(archiveFile(row.archive));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, row.outcome) << result->message;
    EXPECT_EQ(result->check, row.check) << result->message;

    if (row.outcome == Outcome::Installed) {
        EXPECT_EQ(runForOutput(app_ + "/bin/stridorun-cli", "--version"), "stridorun-cli 1.0.0\n");
        EXPECT_TRUE(fs::is_directory(app_ + "/share/stridorun/en.lproj"));
        EXPECT_FALSE(fs::exists(app_ + "/VERSION-0.9"));
    } else {
        EXPECT_FALSE(result->message.empty());
        EXPECT_EQ(test::listTree(prefix_), oldTree_);
        EXPECT_EQ(test::readText(app_ + "/bin/stridorun"), "#!/bin/sh\necho old\n");
    }
    // Nothing beside the installed folder, and the unpacked update is gone.
    for (const auto& path : test::listTree(prefix_)) EXPECT_EQ(path.rfind("StridoRun.app", 0), 0u) << path;
    EXPECT_TRUE(fs::is_empty(unpackRoot_));
    EXPECT_FALSE(fs::exists(tempDir_ + "/escaped"));
    EXPECT_FALSE(fs::exists(tempDir_ + "/escaped-too"));

    const auto runnerArgs = test::readLines(tempDir_ + "/runner-args");
    if (!row.runnerAsked) {
        EXPECT_TRUE(runnerArgs.empty());
        return;
    }
    // pkexec without its text agent, running the installed helper, never one from the download, on the
    // private unpack folder alone: the helper finds the folder to replace itself.
    ASSERT_EQ(runnerArgs.size(), 3u);
    EXPECT_EQ(runnerArgs[0], "--disable-internal-agent");
    EXPECT_EQ(runnerArgs[1], app_ + "/bin/stridorun-install-update");
    EXPECT_EQ(fs::path(runnerArgs[2]).parent_path(), unpackRoot_);
    EXPECT_EQ(test::readText(tempDir_ + "/unpack-mode"), "700 " + std::to_string(geteuid()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Updates, ToolUpdateTest,
    ::testing::Values(
        UpdateCase{"rights_granted", Archive::Built, true, "", "", Outcome::Installed, true},
        UpdateCase{"own_folder_needs_no_rights", Archive::Built, false, "refuse", "", Outcome::Installed, false},
        UpdateCase{"dialog_dismissed", Archive::Built, true, "dismiss", "", Outcome::AuthRefused, true},
        UpdateCase{"not_authorised", Archive::Built, true, "refuse", "", Outcome::AuthRefused, true},
        UpdateCase{"archive_without_the_program", Archive::WithoutBundle, true, "", "", Outcome::NoBundle, false},
        UpdateCase{"hostile_entry_names", Archive::HostileNames, true, "", "", Outcome::ArchiveDamaged, false},
        UpdateCase{"no_agent_to_ask", Archive::Built, true, "noagent", "", Outcome::AuthNotAsked, true},
        UpdateCase{"copy_failing_half_way", Archive::Built, true, "", "64", Outcome::CopyFailed, true},
        // The program's own check refuses before anyone is asked for rights.
        UpdateCase{"tampered_after_signing", Archive::Tampered, true, "", "", Outcome::Refused, false,
                   UpdateCheck::FileChanged},
        UpdateCase{"unsigned", Archive::Unsigned, true, "", "", Outcome::Refused, false, UpdateCheck::Unsigned},
        UpdateCase{"older_version", Archive::Older, false, "", "", Outcome::Refused, false, UpdateCheck::NotNewer},
        UpdateCase{"signed_with_another_key", Archive::OtherKey, false, "", "", Outcome::Refused, false,
                   UpdateCheck::OtherKey},
        UpdateCase{"unpacks_past_the_limit", Archive::Bomb, true, "", "", Outcome::Refused, false, UpdateCheck::TooLarge},
        // A file changed in the user's unpacked copy after the program's check: the helper's own check,
        // hashing what it copies, refuses it.
        UpdateCase{"changed_between_the_checks", Archive::Built, true, "", "", Outcome::Refused, true,
                   UpdateCheck::FileChanged, "StridoRun.app/bin/stridorun"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window that started an install can go while the privileged copy still runs: the copy still gets
// the whole unpacked program (never a part of it, swapped in as if whole), and the runner, which is the
// application's, reports to nobody and clears the unpacked folder away.
TEST_F(ToolUpdateTest, AnInstallerGoneBeforeTheCopyEndsHearsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a prefix owned by another user needs root to make";
    makeOldInstall(true);
    AdminAuthentication runner(loop_);
    bool told = false;
    {
        ToolInstaller installer(loop_, runner);
        ASSERT_TRUE(installer.install(STRIDO_UPDATE_ARCHIVE, app_, [&](const ToolInstaller::Result&) { told = true; }));
        // The archive is unpacked and checked off the main thread first; the window goes once the copy runs.
        ASSERT_TRUE(waitFor([&] { return installer.copying(); }, 60.0));
    }
    ASSERT_TRUE(waitFor([&] { return fs::is_empty(unpackRoot_); }, 60.0));
    EXPECT_FALSE(told);
    EXPECT_FALSE(fs::exists(app_ + "/VERSION-0.9"));
    EXPECT_EQ(runForOutput(app_ + "/bin/stridorun-cli", "--version"), "stridorun-cli 1.0.0\n");
    ZipArchive zip;
    ASSERT_TRUE(zip.unzipOpenFile(STRIDO_UPDATE_ARCHIVE));
    ASSERT_TRUE(zip.unzipFileTo(tempDir_ + "/whole", true));
    EXPECT_EQ(test::listTree(app_), test::listTree(tempDir_ + "/whole/StridoRun.app"));
}

TEST(ToolInstallerTest, RefusesToReplaceABuildTree) {
    EventLoop loop;
    AdminAuthentication runner(loop);
    ToolInstaller installer(loop, runner);
    test::TempDir build("strido-build");
    fs::create_directories(build.path() + "/bin");
    std::optional<ToolInstaller::Result> result;
    installer.install(STRIDO_UPDATE_ARCHIVE, build.path(), [&](const ToolInstaller::Result& r) { result = r; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::NotInstalled);
    EXPECT_TRUE(fs::is_directory(build.path() + "/bin"));
}

// A stand-in for dpkg-query that knows one package-owned program: the query the installer makes.
TEST(ToolInstallerTest, AProgramThePackageManagerOwnsIsNotItsToReplace) {
    test::TempDir temp("strido-owner");
    const std::string owned = temp.path() + "/owned/StridoRun.app";
    const std::string own = temp.path() + "/own/StridoRun.app";
    const std::string query = temp.path() + "/dpkg-query";
    test::writeText(query, "#!/bin/sh\n[ \"$1\" = -S ] && [ \"$2\" = '" + owned + "/bin/stridorun' ] && "
                           "echo 'stridorun: " + owned + "/bin/stridorun' && exit 0\n"
                           "echo \"dpkg-query: no path found matching pattern $2\" >&2; exit 1\n");
    chmod(query.c_str(), 0755);

    EXPECT_TRUE(ToolInstaller::packageManaged(owned, query));
    EXPECT_FALSE(ToolInstaller::packageManaged(own, query));
    EXPECT_TRUE(ToolInstaller::packageManaged("/usr/lib/stridorun/StridoRun.app", query));
    EXPECT_FALSE(ToolInstaller::packageManaged(own, temp.path() + "/no-dpkg-here"));
    EXPECT_FALSE(ToolInstaller::packageManaged("", query));
}

TEST(ToolInstallerTest, RightsAreNeededUnlessTheUserOwnsTheFolderAndItsParent) {
    test::TempDir prefix("strido-own");
    const std::string app = prefix.path() + "/StridoRun.app";
    fs::create_directories(app);
    EXPECT_FALSE(ToolInstaller::needsRights(app));
    EXPECT_TRUE(ToolInstaller::needsRights(prefix.path() + "/missing/StridoRun.app"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(prefix.path().c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_TRUE(ToolInstaller::needsRights(app));
    } else {
        chmod(prefix.path().c_str(), 0555);
        EXPECT_TRUE(ToolInstaller::needsRights(app));
    }
}

}  // namespace
}  // namespace strido
