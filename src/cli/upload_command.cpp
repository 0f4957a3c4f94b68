#include "cli/commands.h"

#include "app/dl_bin_backups.h"
#include "cli/cli_services.h"
#include "cli/web_session.h"
#include "device/tarnic_manager.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;
namespace {

bool isWholeImage(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && fs::file_size(file, error) == TarnicManager::kMemorySize && !error;
}

// The last complete fetch is "dl.bin" when it holds the whole memory. A fetch that broke off leaves it
// short, and a short image is never sent: the newest whole copy under backups/ takes its place, copied
// in whole before it takes the name, so an upload never sees half a file.
Outcome lastCompleteFetch(TarnicManager& device, const StridoRunSettingMgr& settings) {
    const fs::path dlBin = device.dlBinPath();
    if (isWholeImage(dlBin)) return Outcome::success();
    const DlBinBackups backups = dlBinBackups(device, settings);
    const auto names = backups.list();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const fs::path backup = fs::path(backups.folder()) / *name;
        if (!isWholeImage(backup)) continue;
        const fs::path partial = fs::path(dlBin).concat(".part");
        std::error_code error;
        fs::copy_file(backup, partial, fs::copy_options::overwrite_existing, error);
        if (!error) fs::rename(partial, dlBin, error);
        if (error) {
            fs::remove(partial, error);
            return Outcome::failure(ExitFailed, "Cannot copy the kept fetch " + backup.string() + " to " +
                                                    dlBin.string() + ": " + error.message() + ".");
        }
        std::printf("%s is not a complete fetch; sending the newest complete one, kept as %s\n", dlBin.c_str(),
                    backup.c_str());
        return Outcome::success();
    }
    const std::string state = fs::exists(dlBin) ? " is cut short (its fetch was interrupted)" : " does not exist";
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
