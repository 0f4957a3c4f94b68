#include "cli/commands.h"

#include "app/dl_bin_backups.h"
#include "cli/cli_services.h"
#include "cli/web_session.h"
#include "core/folder_file.h"
#include "core/utf8_text.h"
#include "device/tarnic_manager.h"
#include "settings/strido_run_setting_mgr.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;
namespace {

// A regular file of the whole memory's size, not a link to one.
bool isWholeImage(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == TarnicManager::kMemorySize;
}

// The last complete fetch is "dl.bin" when it holds the whole memory. A fetch that broke off leaves it
// short, and a short image is never sent: the newest whole copy under backups/ takes its place, copied
// in whole before it takes the name, so an upload never sees half a file. A link at "dl.bin" is never
// followed, as the fetch never writes through one.
Outcome lastCompleteFetch(TarnicManager& device, const StridoRunSettingMgr& settings) {
    const fs::path dlBin = device.dlBinPath();
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(dlBin, error))) {
        return Outcome::failure(ExitFailed, dlBin.string() + " is a symbolic link, which is never followed. Remove it (rm '" +
                                                dlBin.string() + "') and run `stridorun-cli sync` with the watch plugged in.");
    }
    if (isWholeImage(dlBin)) return Outcome::success();
    const DlBinBackups backups = dlBinBackups(device, settings);
    const auto names = backups.list();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const fs::path backup = fs::path(backups.folder()) / *name;
        if (!isWholeImage(backup)) continue;
        std::string why;
        if (!FolderFile::copy(backup.string(), dlBin.string(), &why)) return Outcome::failure(ExitFailed, why + ".");
        std::printf("%s is not a complete fetch; sending the newest complete one, kept as %s\n",
                    Utf8Text::printable(dlBin.string()).c_str(), Utf8Text::printable(backup.string()).c_str());
        return Outcome::success();
    }
    const std::string state = fs::exists(fs::symlink_status(dlBin, error)) ? " is cut short (its fetch was interrupted)"
                                                                          : " does not exist";
    return Outcome::failure(ExitFailed, "Nothing to send: " + dlBin.string() + state +
                                            " and no complete fetch is kept under " + backups.folder() +
                                            ". Run `stridorun-cli sync` with the watch plugged in.");
}

}  // namespace

int runUploadCommand(CliServices& services) {
    StridoRunSettingMgr& settings = services.settings();
    if (const Outcome found = lastCompleteFetch(services.device(), settings); !found.ok()) return reportFailure(found);
    WebSession web(services.loop(), services.web());
    if (const Outcome login = web.loginStored(settings); !login.ok()) return reportFailure(login);

    ProgressDisplay progress(stdout);
    UploadAnswer answer;
    if (const Outcome uploaded = web.upload(progress, answer); !uploaded.ok()) {
        return reportFailure(Outcome::failure(uploaded.exitCode,
                                              uploaded.message + " " + services.device().dlBinPath() +
                                                  " stays as it is; run upload again later."));
    }
    std::fputs(answer.summary().c_str(), stdout);
    // Nothing is written to the watch: its runs stay marked until a sync, whose upload the web service
    // then finds already there.
    std::printf("The watch was not read; its runs stay marked for upload until the next sync.\n");
    return ExitOK;
}

}  // namespace strido
