// The progress window's tool download with its install, in virtual time against the web service
// simulator: the download is the build's real, signed "update-tool.zip" (or a crafted one), the install
// goes into a temporary prefix through the stand-in for pkexec, and the restart is written down, not run.
#include "app/strido_run_upload_window_controller.h"
#include "app/window_request.h"
#include "archive/zip_archive.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "login_workflow_fixture.h"
#include "signed_update_support.h"
#include "text_files.h"
#include "update/admin_authentication.h"
#include "update/relaunch_command.h"
#include "update/tool_installer.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace strido::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody": a prefix that is not the test user's own
constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

enum class Prefix { OthersNeedsRights, Own, BuildTree };
enum class Archive { Built, WithoutBundle, Tampered };

struct InstallCase {
    const char* name;
    Prefix prefix;
    Archive archive;
    const char* answer;     // the stand-in's answer in place of the administrator dialog
    const char* fileLimit;  // caps the copy's file size, so it fails half-way
    const char* messageKey;
    bool runnerAsked;
};

class ToolInstallWindowTest : public LoginWorkflowFixture, public ::testing::WithParamInterface<InstallCase> {
protected:
    void SetUp() override {
        prefix_ = home_.path() + "/prefix";
        app_ = prefix_ + "/StridoRun.app";
        fs::create_directories(home_.path() + "/tmp");
        env_.set(AdminAuthentication::kRunnerVariable, STRIDO_STAND_IN_PKEXEC);
        env_.set("STANDIN_RECORD", home_.path() + "/runner-args");
        env_.set("TMPDIR", home_.path() + "/tmp");
    }

    // An older install with its own install helper, an old program and a marker of its own.
    void makeOldInstall(bool othersPrefix) {
        writeText(app_ + "/bin/stridorun", kOldProgram);
        writeText(app_ + "/VERSION-0.9", "old");
        fs::copy_file(STRIDO_INSTALL_HELPER, app_ + "/bin/stridorun-install-update");
        chmod((app_ + "/bin/stridorun-install-update").c_str(), 0755);
        oldTree_ = listTree(prefix_);
        if (othersPrefix) {
            ASSERT_EQ(chown(prefix_.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(chown(app_.c_str(), kOtherUser, kOtherUser), 0);
        }
    }

    std::string archive(Archive kind) {
        if (kind == Archive::Built) return STRIDO_UPDATE_ARCHIVE;
        const std::string zipPath = home_.path() + "/crafted.zip";
        if (kind == Archive::Tampered) {
            const std::string root = home_.path() + "/crafted";
            makeNewProgram(root);
            signProgram(root, "9.9.9", buildKey());
            writeText(root + "/StridoRun.app/share/stridorun/en.lproj/Localizable.json", "{\"planted\": 1}");
            zipFolder(root, zipPath);
            fs::remove_all(root);
            return zipPath;
        }
        const std::string payload = home_.path() + "/payload";
        writeText(payload, "#!/bin/sh\necho planted\n");
        ZipArchive zip;
        EXPECT_TRUE(zip.createZipFile(zipPath));
        EXPECT_TRUE(zip.addFileToZip(payload, "Other.app/bin/stridorun"));
        EXPECT_TRUE(zip.closeZipFile());
        return zipPath;
    }

    RecordedProgress& progress() const { return *host.progressView; }
    std::string message() const { return progress().message; }
    bool backShown() const { return progress().backHidden == false; }
    // The checks and the download answer on the loop's clock. The copy runs in a child process, which
    // the loop looks for every 50 ms of its clock: while the process runs in real time, the clock is moved
    // on one look at a time. Nothing in the install has a time limit such looks could set off early.
    bool runUntilInstallEnds(const std::function<bool()>& condition, double realSeconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (!runUntil(condition, 0.0)) {
            if (std::chrono::steady_clock::now() > limit) return false;
            waitForPosted([] { return false; }, 0.01);
            loop.advance(0.05);
        }
        return true;
    }

    std::string prefix_;
    std::string app_;
    std::vector<std::string> oldTree_;
};

TEST_P(ToolInstallWindowTest, InstallsAndRestartsOrSaysWhyNot) {
    const auto& row = GetParam();
    if (row.prefix == Prefix::OthersNeedsRights && geteuid() != 0) {
        GTEST_SKIP() << "a prefix owned by another user needs root to make";
    }
    if (row.prefix != Prefix::BuildTree) makeOldInstall(row.prefix == Prefix::OthersNeedsRights);
    env_.set("STANDIN_ANSWER", row.answer);
    env_.set("STANDIN_FILE_LIMIT", row.fileLimit);
    web.setToolVersion("9.9.9");
    web.setToolArchiveFile(archive(row.archive));

    createServices();
    app->setBundlePath(row.prefix == Prefix::BuildTree ? std::string{} : app_);
    std::vector<std::vector<std::string>> launched;
    bool copiedBeforeRestart = false;
    app->setLauncher([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        copiedBeforeRestart = fs::exists(app_ + "/bin/stridorun-cli") && !fs::exists(app_ + "/VERSION-0.9");
        return true;
    });
    app->m_TarnicWebMgr()->checkMacToolVersion();
    ASSERT_TRUE(runUntil([&] { return !app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadUrl.empty(); }));
    app->handOver({kProgressWindowNib, TarnicWatchModeDownloadTool});

    // The download ends and the install starts; the copy is heard of only from the main loop, so the
    // window is never held up by it.
    const bool asynchronous = row.prefix != Prefix::BuildTree && row.archive == Archive::Built;
    ASSERT_TRUE(runUntil([&] { return message() == TarnicLanguage::get("InstallingTool") || backShown(); }, 5.0))
        << message();
    if (asynchronous) {
        EXPECT_EQ(message(), TarnicLanguage::get("InstallingTool"));
        EXPECT_FALSE(backShown());
    }
    ASSERT_TRUE(runUntilInstallEnds([&] { return backShown() || !launched.empty(); }, 120.0)) << message();
    if (std::string(row.answer) == "noagent") {
        // pkexec's own words say why nobody was asked.
        EXPECT_EQ(message(), formatText(TarnicLanguage::get(row.messageKey),
                                        "Error executing command as another user: No authentication agent found."));
    } else {
        EXPECT_EQ(message(), TarnicLanguage::get(row.messageKey));
    }

    const bool installed = std::string(row.messageKey) == "ToolInstalled";
    if (installed) {
        EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{
                                relaunchCommand(ToolInstaller::kRelaunchDelay, app_ + "/bin/stridorun")}));
        EXPECT_TRUE(copiedBeforeRestart) << "the restart must wait for the finished copy";
        EXPECT_TRUE(fs::is_directory(app_ + "/share/stridorun/en.lproj"));
        EXPECT_FALSE(backShown());
        loop.advance(0.1);
        EXPECT_EQ(host.terminations, 1) << "the old program quits";
    } else {
        EXPECT_TRUE(launched.empty());
        loop.advance(0.1);
        EXPECT_EQ(host.terminations, 0) << "the old program keeps running";
        if (row.prefix != Prefix::BuildTree) {
            EXPECT_EQ(listTree(prefix_), oldTree_);
            EXPECT_EQ(readText(app_ + "/bin/stridorun"), kOldProgram);
        }
        app->currentWindow<StridoRunUploadWindowController>()->backBtnFun();
        EXPECT_EQ(host.handOvers.back(), (WindowRequest{kLoginWindowNib}));
    }
    EXPECT_TRUE(fs::is_empty(home_.path() + "/tmp")) << "the unpacked update is removed";
    EXPECT_EQ(fs::exists(home_.path() + "/runner-args"), row.runnerAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Installs, ToolInstallWindowTest,
    ::testing::Values(
        InstallCase{"rights_granted", Prefix::OthersNeedsRights, Archive::Built, "", "", "ToolInstalled", true},
        InstallCase{"own_folder_needs_no_rights", Prefix::Own, Archive::Built, "refuse", "", "ToolInstalled", false},
        InstallCase{"dialog_dismissed", Prefix::OthersNeedsRights, Archive::Built, "dismiss", "", "DownloadToolAuthFail", true},
        InstallCase{"not_authorised", Prefix::OthersNeedsRights, Archive::Built, "refuse", "", "DownloadToolAuthFail", true},
        InstallCase{"no_agent_to_ask", Prefix::OthersNeedsRights, Archive::Built, "noagent", "", "InstallToolAuthNotAsked", true},
        InstallCase{"archive_without_the_program", Prefix::OthersNeedsRights, Archive::WithoutBundle, "", "", "InstallToolNoApp", false},
        InstallCase{"tampered_after_signing", Prefix::OthersNeedsRights, Archive::Tampered, "", "", "UpdateCheckFileChanged", false},
        InstallCase{"copy_failing_half_way", Prefix::OthersNeedsRights, Archive::Built, "", "64", "InstallToolFail", true},
        InstallCase{"run_from_a_build_tree", Prefix::BuildTree, Archive::Built, "", "", "InstallToolNotInstalled", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A program the package manager installed: accepting the offer downloads nothing and replaces nothing;
// the window says to update with the package manager and opens the download page.
TEST_F(ToolInstallWindowTest, APackageManagedProgramSendsTheUserToThePackageManager) {
    web.setToolVersion("9.9.9");
    web.setToolArchiveFile(STRIDO_UPDATE_ARCHIVE);
    createServices();
    app->setBundlePath("/usr/lib/stridorun/StridoRun.app");
    app->m_TarnicWebMgr()->checkMacToolVersion();
    ASSERT_TRUE(runUntil([&] { return !app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadUrl.empty(); }));
    app->handOver({kProgressWindowNib, TarnicWatchModeDownloadTool});

    ASSERT_TRUE(runUntil([&] { return backShown(); }, 5.0)) << message();
    EXPECT_EQ(message(), TarnicLanguage::get("UpdateWithPackageManager"));
    EXPECT_EQ(progress().openedUrls,
              (std::vector<std::string>{app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadUrl}));
    loop.advance(1.0);
    EXPECT_FALSE(fs::exists(app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadAppPath)) << "nothing is downloaded";
    EXPECT_EQ(host.terminations, 0);
    EXPECT_FALSE(fs::exists(home_.path() + "/runner-args"));
}

// A build without an update signing key trusts no update: the offer ends as for a package install, with
// nothing downloaded and the download page open.
TEST_F(ToolInstallWindowTest, ABuildWithoutAKeySendsTheUserToTheDownloadPage) {
    web.setToolVersion("9.9.9");
    web.setToolArchiveFile(STRIDO_UPDATE_ARCHIVE);
    createServices();
    makeOldInstall(false);
    app->setBundlePath(app_);
    app->setInstallsUpdates(false);
    app->m_TarnicWebMgr()->checkMacToolVersion();
    ASSERT_TRUE(runUntil([&] { return !app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadUrl.empty(); }));
    app->handOver({kProgressWindowNib, TarnicWatchModeDownloadTool});

    ASSERT_TRUE(runUntil([&] { return backShown(); })) << message();
    EXPECT_EQ(message(), TarnicLanguage::get("UpdateFromDownloadPage"));
    EXPECT_EQ(progress().openedUrls,
              (std::vector<std::string>{app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadUrl}));
    loop.advance(1.0);
    EXPECT_FALSE(fs::exists(app->m_TarnicWebMgr()->tarnicNewToolInfo().downloadAppPath)) << "nothing is downloaded";
    EXPECT_EQ(readText(app_ + "/bin/stridorun"), kOldProgram);
    EXPECT_EQ(host.terminations, 0);
    EXPECT_FALSE(fs::exists(home_.path() + "/runner-args"));
}

}  // namespace
}  // namespace strido::test
