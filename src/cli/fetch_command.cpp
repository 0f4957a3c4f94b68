/*
 * Fetches the watch's activity memory and optionally copies it elsewhere. It opens a watch
 * session, identifies the watch (with advice based on the upgrade-firmware model setting), syncs
 * its time, then fetches with progress shown on standard output. The fetched data lands in the
 * device's dlBinPath. Each step that fails ends the command through reportFailure with that step's
 * exit code, and the later steps do not run.
 */
#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/watch_session.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace strido {

int runFetchCommand(CliServices& services, const FetchOptions& options) {
    TarnicManager& device = services.device();
    WatchSession session(services.loop(), device);
    if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
    if (const Outcome outcome = session.identifyOrAdvise(services.settings().getUpgradeFirmwareModel()); !outcome.ok())
        return reportFailure(outcome);
    if (const Outcome outcome = session.syncTime(); !outcome.ok()) return reportFailure(outcome);

    ProgressDisplay progress(stdout);
    // The result is kept rather than returned at once, so that leaveBootLoader below runs whether
    // the fetch succeeded or not.
    const Outcome fetched = session.fetch(progress);
    // Whatever happened, the watch goes back to its own firmware instead of waiting in its boot loader.
    session.leaveBootLoader();
    if (!fetched.ok()) return reportFailure(fetched);

    std::printf("Fetched the activity memory into %s\n", device.dlBinPath().c_str());
    // With no output path, no copy is made and the fetch stays only in dlBinPath.
    if (!options.output.empty()) {
        std::error_code error;
        // The error_code overload reports failure through error instead of throwing, and
        // overwrite_existing replaces a file already at the output path.
        std::filesystem::copy_file(device.dlBinPath(), options.output,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            return reportFailure(Outcome::failure(
                ExitFailed, "Cannot copy to " + options.output + ": " + error.message() + " (the fetch is kept in " +
                                device.dlBinPath() + ")"));
        }
        std::printf("Copied to %s\n", options.output.c_str());
    }
    return ExitOK;
}

}  // namespace strido
