#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/progress_window_job.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>
#include <string>

namespace strido {
namespace {

using JobEnd = StridoRunUploadWindowController::JobEnd;

// Each run-index write waits for the watch's echo; a wrong one is written again, up to the window's
// retries.
constexpr double kRunIndexSeconds =
    (StridoRunUploadWindowController::kFirmwareRetries + 1) * (TarnicManager::kAckTimeout + 2.0);

// Says whether the watch took the list of uploaded runs, or why none was written.
std::string runIndexReport(const TarnicManager& device) {
    const std::string running = "; the watch is running its firmware again.";
    switch (device.runIndexOutcome()) {
    case RunIndexOutcome::Written:
        return "The watch knows which runs were uploaded and is running its firmware again.";
    case RunIndexOutcome::FirmwareBelowGate:
        return "The watch's firmware " + device.tarnicDeviceInfo().fwVerion +
               " is too old to keep the list of uploaded runs, so none was written" + running;
    case RunIndexOutcome::NoPageInUse:
        return "The watch's run index has no page in use, so no list of uploaded runs was written" + running;
    case RunIndexOutcome::NothingMarked:
        return "No run on the watch is marked for upload, so no list of uploaded runs was written" + running;
    case RunIndexOutcome::FileUnreadable:
        return device.dlBinPath() + " could not be read back, so no list of uploaded runs was written" + running;
    default:
        return "The list of uploaded runs was not written" + running;
    }
}

bool runIndexSettled(const TarnicManager& device) {
    switch (device.runIndexOutcome()) {
    case RunIndexOutcome::NotRun:
    case RunIndexOutcome::Sent:
    case RunIndexOutcome::EchoWrong: return false;
    default: return device.currentState() == TarnicStateIdle;
    }
}

// The command line's words for the watch's part of a sync that failed.
Outcome deviceFailure(CliServices& services, const JobEnd& end) {
    TarnicManager& device = services.device();
    switch (end.action) {
    case TarnicActionQueryInfo: {
        // Silent to the information query: a watch whose firmware write broke off waits in its boot
        // loader and answers nothing else.
        WatchSession watch(services.loop(), device);
        return watch.adviseSilentWatch(services.settings().getUpgradeFirmwareModel());
    }
    case TarnicActionFetchData:
        if (end.code == TarnicStatusOK) {
            return Outcome::failure(ExitFailed, "The fetched file " + device.dlBinPath() +
                                                    " is incomplete; plug the watch in again and retry.");
        }
        return Outcome::failure(ExitFailed,
                                managerReason(device, "The watch stopped answering: Fetching activities failed."));
    default:
        if (auto failed = bootLoaderEntryFailure(device, end)) return *failed;
        return Outcome::failure(ExitFailed, "The watch did not take the list of uploaded runs; they stay marked on the watch.");
    }
}

// The end of a sync whose upload was answered: the list of uploaded runs goes back to the watch.
int finishRunIndex(CliServices& services, ProgressWindowJob& job) {
    TarnicManager& device = services.device();
    const bool settled = job.runUntil(
        [&] { return runIndexSettled(device) || job.controller().jobEnd().kind != JobEnd::Succeeded; },
        kRunIndexSeconds);
    if (!settled || job.controller().jobEnd().kind != JobEnd::Succeeded) {
        job.close(true);
        return reportFailure(Outcome::failure(
            ExitFailed, "The watch did not take the list of uploaded runs; they stay marked on the watch."));
    }
    job.close(false);
    // The report names the watch's firmware version, text from outside.
    std::printf("%s\n", Utf8Text::printable(runIndexReport(device)).c_str());
    return ExitOK;
}

}  // namespace

// The progress window's sync does the work; before it, the command signs in with the stored account
// and makes sure there is exactly one usable watch, as the sync window does before it offers a sync.
int runSyncCommand(CliServices& services) {
    StridoRunSettingMgr& settings = services.settings();
    {
        WebSession web(services.loop(), services.web());
        if (const Outcome login = web.loginStored(settings); !login.ok()) return reportFailure(login);
    }
    TarnicManager& device = services.device();
    // In engineering mode the fetch may be switched off: the file of an earlier fetch is uploaded.
    const bool fetch = settings.toFetchBin();
    if (fetch) {
        WatchSession watch(services.loop(), device);
        if (const Outcome outcome = watch.open(); !outcome.ok()) return reportFailure(outcome);
    }

    ProgressWindowJob job(services, TarnicWatchModeSync);
    const ProgressWindowJob::Stop stop = job.run();
    const JobEnd end = job.controller().jobEnd();
    if (stop == ProgressWindowJob::Stop::Interrupted) {
        job.close(true);
        return reportFailure(WatchSession::interrupted(
            "The sync stopped after the exchange in flight; no run was marked as uploaded and the watch is running "
            "its firmware again."));
    }
    if (stop == ProgressWindowJob::Stop::Stalled) {
        job.close(true);
        return reportFailure(
            Outcome::failure(ExitNoAnswer, managerReason(device, "The watch stopped answering during the transfer.")));
    }
    if (end.kind == JobEnd::WebFailed) {
        // The window has let the watch go already.
        job.close(false);
        const Outcome failed = webFailure(services.web(), end.action, end.code);
        return reportFailure(Outcome::failure(failed.exitCode, failed.message + " The fetched activities stay in " +
                                                                   device.dlBinPath() +
                                                                   "; send them with `stridorun-cli upload`."));
    }
    if (end.kind != JobEnd::Succeeded) {
        // After a refused agent the window has let the watch go itself.
        job.close(end.action != TarnicActionLoadAgent);
        return reportFailure(deviceFailure(services, end));
    }
    if (!fetch) {
        job.close(false);
        return ExitOK;
    }
    return finishRunIndex(services, job);
}

}  // namespace strido
