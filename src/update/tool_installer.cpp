#include "update/tool_installer.h"

#include "archive/zip_archive.h"
#include "core/log.h"
#include "core/resource_paths.h"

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
// the program for the whole, and swap that in.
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

bool ToolInstaller::install(const std::string& archive, const std::string& appFolder, Completion done) {
    if (busy_) return false;
    busy_ = true;
    done_ = std::move(done);
    appFolder_ = appFolder;

    const fs::path installed(appFolder);
    if (installed.filename() != kArchiveBundle || !isRealFolder(installed)) {
        finish(Outcome::NotInstalled,
               "This StridoRun does not run from an installed StridoRun.app (a build folder?), so it cannot "
               "replace itself; install the new version with the package or with cmake --install.");
        return true;
    }
    Outcome problem = Outcome::Installed;
    const std::string source = unpack(archive, problem);
    if (problem != Outcome::Installed) return true;

    const std::string helper = (installed / kInstallProgram).string();
    const std::vector<std::string> args{source, appFolder};
    copying_ = true;
    if (!needsRights(appFolder)) {
        copy_ = std::make_unique<ChildProcess>(loop_);
        std::vector<std::string> argv{helper};
        argv.insert(argv.end(), args.begin(), args.end());
        const int error = copy_->start(argv, [this](const ChildProcess::Exit& exit) {
            copyFinished(false, exit.exited && exit.code == 0);
        });
        if (error != 0) copyFinished(false, false);
        return true;
    }
    // The runner is the application's and may report after this installer (and its window) is gone;
    // the unpacked folder is then removed from here.
    const auto reported = [this, life = life_.watch(), unpacked = unpackFolder_](const AdminAuthentication::Execution& run) {
        if (!life.alive()) {
            std::error_code ec;
            fs::remove_all(unpacked, ec);
            return;
        }
        copyFinished(run.refused(), run.outcome == AdminAuthentication::Execution::Outcome::Ran && run.exitCode == 0);
    };
    const bool started = runner_.executeCommand(helper, args, reported);
    if (!started) copyFinished(false, false);
    return true;
}

std::string ToolInstaller::unpack(const std::string& archive, Outcome& outcome) {
    ZipArchive zip;
    if (!zip.unzipOpenFile(archive)) {
        outcome = Outcome::ArchiveUnreadable;
        finish(outcome, "The downloaded update " + archive + " cannot be opened; nothing was installed.");
        return {};
    }
    // A folder of its own, 0700, never a name in the shared temporary folder that another user could
    // have made first.
    std::string folder = (fs::temp_directory_path() / "stridorun-update-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        outcome = Outcome::ArchiveDamaged;
        finish(outcome, "No private folder could be made to unpack the update; nothing was installed.");
        return {};
    }
    unpackFolder_ = folder;
    if (!zip.unzipFileTo(folder, true)) {
        outcome = Outcome::ArchiveDamaged;
        finish(outcome, "The downloaded update cannot be unpacked whole (damaged, or with names that leave its "
                        "folder); nothing was installed.");
        return {};
    }
    zip.unzipCloseFile();
    const fs::path bundle = fs::path(folder) / kArchiveBundle;
    if (!isRealFolder(bundle)) {
        outcome = Outcome::NoBundle;
        finish(outcome, "The downloaded update holds no StridoRun.app folder at its top level; nothing was "
                        "installed and this version keeps running.");
        return {};
    }
    return bundle.string();
}

void ToolInstaller::copyFinished(bool refused, bool copied) {
    copying_ = false;
    if (refused) {
        finish(Outcome::AuthRefused, "Administrator rights were not granted; nothing was installed.");
    } else if (!copied) {
        finish(Outcome::CopyFailed, "The new version could not be copied into " + appFolder_ +
                                        "; the installed version is unchanged.");
    } else {
        Log::line("The new version is installed in " + appFolder_);
        finish(Outcome::Installed, {});
    }
}

void ToolInstaller::finish(Outcome outcome, std::string message) {
    removeUnpacked();
    busy_ = false;
    if (!message.empty()) Log::line(message);
    // The completion may end this object's life; nothing of it is used afterwards.
    auto done = std::move(done_);
    if (done) done({outcome, std::move(message)});
}

void ToolInstaller::removeUnpacked() {
    if (unpackFolder_.empty()) return;
    std::error_code ec;
    fs::remove_all(unpackFolder_, ec);
    unpackFolder_.clear();
}

}  // namespace strido
