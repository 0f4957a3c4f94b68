#include "update/tool_installer.h"

#include "archive/zip_archive.h"
#include "core/log.h"
#include "core/resource_paths.h"
#include "core/utf8_text.h"
#include "update/built_in_update_key.h"
#include "update/bundle_swap.h"
#include "update/signed_update.h"
#include "update/stale_update_folders.h"
#include "update/update_limits.h"
#include "update/update_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace strido {

namespace fs = std::filesystem;

namespace {

bool ownedAndWritable(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           access(path.c_str(), W_OK) == 0;
}

bool isRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

ToolInstaller::ToolInstaller(MainLoop& loop, AdminAuthentication& runner)
    : loop_(loop), runner_(runner) {}

// A copy under way still reads the unpacked folder: removing it now would let the copy take a part of
// the program for the whole (which its own check would then refuse, but the install would be lost).
ToolInstaller::~ToolInstaller() {
    life_.end();
    if (copying_) {
        Log::line("Leaving " + unpackFolder_ + " to the install still under way");
        return;
    }
    removeUnpacked();
}

std::string ToolInstaller::runningAppFolder() {
    const std::string program = executablePath();
    if (program.empty()) return {};
    const fs::path folder = fs::path(program).parent_path().parent_path();
    return folder.filename() == kArchiveBundle ? folder.string() : std::string{};
}

bool ToolInstaller::needsRights(const std::string& appFolder) {
    const fs::path folder(appFolder);
    return !(ownedAndWritable(folder) && ownedAndWritable(folder.parent_path()));
}

bool ToolInstaller::packageManaged(const std::string& appFolder, const std::string& packageQuery) {
    if (appFolder.empty()) return false;
    if (BundleSwap::packageManaged(appFolder)) return true;
    // dpkg-query answers 0 only when a package lists the file; without dpkg the start fails.
    const std::string program = (fs::path(appFolder) / kDesktopProgram).string();
    return ChildProcess::runQuietly({packageQuery, "-S", program}) == 0;
}

void ToolInstaller::askPackageManaged(MainLoop& loop, const std::string& appFolder, std::function<void(bool)> answer) {
    loop.runInBackground([appFolder, answer = std::move(answer)]() -> MainLoop::Task {
        const bool managed = packageManaged(appFolder);
        return [managed, answer] { answer(managed); };
    });
}

bool ToolInstaller::install(const std::string& archive, const std::string& appFolder, Completion done) {
    if (busy_) return false;
    busy_ = true;
    done_ = std::move(done);
    appFolder_ = appFolder;

    if (!updateKeyBuiltIn()) {
        finish(Outcome::NoKey, "This StridoRun was built without an update signing key, so it trusts no update; "
                               "install the new version from the download page.",
               UpdateCheck::NoKey);
        return true;
    }
    const fs::path installed(appFolder);
    if (installed.filename() != kArchiveBundle || !isRealFolder(installed)) {
        finish(Outcome::NotInstalled,
               "This StridoRun does not run from an installed StridoRun.app (a build folder?), so it cannot "
               "replace itself; install the new version with the package or with cmake --install.");
        return true;
    }
    // Asking the package manager, unpacking the archive and checking every file of it take longer than
    // a window may go without answering: they run on a thread of their own, and the copy starts from the
    // main loop. An installer gone by then leaves nothing behind.
    loop_.runInBackground([life = life_.watch(), archive, appFolder, this]() -> MainLoop::Task {
        auto prepared = std::make_shared<Prepared>(prepare(archive, appFolder));
        return [this, life, prepared] {
            if (life.alive()) {
                prepareEnded(*prepared);
            } else if (!prepared->folder.empty()) {
                std::error_code ec;
                fs::remove_all(prepared->folder, ec);
            }
        };
    });
    return true;
}

ToolInstaller::Prepared ToolInstaller::prepare(const std::string& archive, const std::string& appFolder) {
    if (packageManaged(appFolder)) {
        return {Outcome::PackageManaged,
                appFolder + " belongs to the system's package manager, which installs new versions of it; "
                "nothing was installed.",
                UpdateCheck::PackageManaged, {}};
    }
    Prepared prepared = unpack(archive);
    if (prepared.outcome != Outcome::Installed) return prepared;
    // Checked here before anyone is asked for rights; the helper checks again while it copies.
    const UpdateRefusal checked = SignedUpdate::check(prepared.folder, geteuid(), SignedUpdate::builtIn());
    if (!checked.passed()) {
        prepared.outcome = Outcome::Refused;
        prepared.message = std::string("The downloaded update was refused: ") + updateCheckDescription(checked.check) +
                           " (" + Utf8Text::printable(checked.detail) + "); nothing was installed.";
        prepared.check = checked.check;
    }
    return prepared;
}

void ToolInstaller::prepareEnded(const Prepared& prepared) {
    unpackFolder_ = prepared.folder;
    if (prepared.outcome != Outcome::Installed) {
        finish(prepared.outcome, prepared.message, prepared.check);
        return;
    }
    startCopy((fs::path(appFolder_) / kInstallProgram).string());
}

void ToolInstaller::startCopy(const std::string& helper) {
    copying_ = true;
    if (!needsRights(appFolder_)) {
        copy_ = std::make_unique<ChildProcess>(loop_);
        ChildProcess::Options options;
        options.keepErrors = true;
        const int error = copy_->start(
            {helper, unpackFolder_},
            // The helper's statuses stay clear of pkexec's, so they read the same without it.
            [this](const ChildProcess::Exit& exit) { copyFinished(AdminAuthentication::executionOf(exit)); },
            options);
        if (error != 0) copyFinished({AdminAuthentication::Execution::Outcome::Killed, 0, {}, {}});
        return;
    }
    // The runner is the application's and may report after this installer (and its window) is gone;
    // the unpacked folder is then removed from here.
    const auto reported = [this, life = life_.watch(), unpacked = unpackFolder_](const AdminAuthentication::Execution& run) {
        if (!life.alive()) {
            std::error_code ec;
            fs::remove_all(unpacked, ec);
            return;
        }
        copyFinished(run);
    };
    if (!runner_.executeCommand(helper, {unpackFolder_}, reported)) {
        copyFinished({AdminAuthentication::Execution::Outcome::Killed, 0, {}, {}});
    }
}

ToolInstaller::Prepared ToolInstaller::unpack(const std::string& archive) {
    ZipArchive zip;
    if (!zip.unzipOpenFile(archive)) {
        return {Outcome::ArchiveUnreadable, "The downloaded update " + archive + " cannot be opened; nothing was installed.",
                UpdateCheck::Passed, {}};
    }
    // A folder of its own, 0700, never a name in the shared temporary folder that another user could
    // have made first.
    std::string folder = (fs::temp_directory_path() / (std::string(kUpdateFolderPrefix) + "XXXXXX")).string();
    if (mkdtemp(folder.data()) == nullptr) {
        return {Outcome::ArchiveDamaged, "No private folder could be made to unpack the update; nothing was installed.",
                UpdateCheck::Passed, {}};
    }
    // The manifest and its signature come beside the program's own entries.
    zip.setLimits(update_limits::kMaxEntries + 2, update_limits::kMaxTotalBytes + update_limits::kMaxManifestBytes);
    if (!zip.unzipFileTo(folder, true)) {
        if (zip.limitExceeded()) {
            return {Outcome::Refused, "The downloaded update unpacks to more than an update may hold; nothing was installed.",
                    UpdateCheck::TooLarge, folder};
        }
        return {Outcome::ArchiveDamaged,
                "The downloaded update cannot be unpacked whole (damaged, or with names that leave its folder); "
                "nothing was installed.",
                UpdateCheck::Passed, folder};
    }
    zip.unzipCloseFile();
    if (!isRealFolder(fs::path(folder) / kArchiveBundle)) {
        return {Outcome::NoBundle,
                "The downloaded update holds no StridoRun.app folder at its top level; nothing was installed and "
                "this version keeps running.",
                UpdateCheck::Passed, folder};
    }
    return {Outcome::Installed, {}, UpdateCheck::Passed, folder};
}

void ToolInstaller::copyFinished(const AdminAuthentication::Execution& run) {
    using Run = AdminAuthentication::Execution::Outcome;
    copying_ = false;
    if (!run.errors.empty()) Log::line("The install wrote: " + run.errors);
    if (run.refused()) {
        finish(Outcome::AuthRefused, "Administrator rights were not granted; nothing was installed.");
        return;
    }
    if (run.outcome == Run::NotAsked) {
        finish(Outcome::AuthNotAsked, "Administrator rights could not be asked for (" + run.reason +
                                          "); nothing was installed.", UpdateCheck::Passed, run.reason);
        return;
    }
    const auto check = run.outcome == Run::Ran ? updateCheckFromExitStatus(run.exitCode) : std::nullopt;
    if (check == UpdateCheck::Passed) {
        Log::line("The new version is installed in " + appFolder_);
        finish(Outcome::Installed, {});
    } else if (check && *check != UpdateCheck::CopyFailed) {
        finish(Outcome::Refused, std::string("The install helper refused the update: ") +
                                     updateCheckDescription(*check) + "; the installed version is unchanged.",
               *check);
    } else {
        finish(Outcome::CopyFailed, "The new version could not be copied into " + appFolder_ +
                                        "; the installed version is unchanged.");
    }
}

void ToolInstaller::finish(Outcome outcome, std::string message, UpdateCheck check, std::string reason) {
    removeUnpacked();
    busy_ = false;
    if (!message.empty()) Log::line(message);
    // The completion may end this object's life; nothing of it is used afterwards.
    auto done = std::move(done_);
    if (done) done({outcome, std::move(message), check, std::move(reason)});
}

void ToolInstaller::removeUnpacked() {
    if (unpackFolder_.empty()) return;
    std::error_code ec;
    fs::remove_all(unpackFolder_, ec);
    unpackFolder_.clear();
}

}  // namespace strido
