#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/progress_window_job.h"
#include "cli/sync_lock.h"
#include "cli/watch_failure.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "core/user_notification_center.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>
#include <string>

namespace strido {
namespace {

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
Outcome deviceFailure(CliServices& services, const JobResult& end) {
    TarnicManager& device = services.device();
    switch (end.action) {
    case TarnicActionQueryInfo: {
        // Silent to the information query: a watch whose firmware write broke off waits in its boot
        // loader and answers nothing else.
        WatchSession watch(services.loop(), device);
        return watch.adviseSilentWatch(services.settings().getUpgradeFirmwareModel());
    }
    case TarnicActionFetchData:
        if (end.code == TarnicStatusOK) return fetchIncomplete(device);
        return transferFailure(device, TarnicActionFetchData, kFetchLabel);
    default:
        if (auto failed = bootLoaderEntryFailure(device, end)) return *failed;
        return Outcome::failure(ExitFailed, "The watch did not take the list of uploaded runs; they stay marked on the watch.");
    }
}

// The end of a sync whose upload was answered: the list of uploaded runs goes back to the watch. A
// signal does not cut a write in flight short: the command waits for the watch's echo, and then says
// what the watch has. After a signal the status is the interrupted one whatever the end, and the words
// say what was done: the whole sync, or the upload with the runs still marked on the watch.
Outcome finishRunIndex(CliServices& services, ProgressWindowJob& job) {
    TarnicManager& device = services.device();
    const auto uploadStands = [&] { return job.controller().jobEnd().kind == JobResult::Succeeded; };
    // Between a wrong echo and the write again no exchange is in flight: there a signal stops the job.
    const auto stopNow = [&] { return Interruption::requested() && device.runIndexOutcome() == RunIndexOutcome::EchoWrong; };
    const bool settled =
        job.runUntil([&] { return runIndexSettled(device) || !uploadStands() || stopNow(); }, kRunIndexSeconds) &&
        runIndexSettled(device) && uploadStands();
    if (settled) {
        job.close(false);
        // The report names the watch's firmware version, text from outside.
        const std::string report = Utf8Text::printable(runIndexReport(device));
        std::printf("%s\n", report.c_str());
        // The job is done; the status still says a signal came, as for every command.
        if (Interruption::requested()) {
            return WatchSession::interrupted("The sync was done before it could stop: the activities were uploaded. " +
                                             report);
        }
        return Outcome::success();
    }
    job.close(true);
    if (Interruption::requested()) {
        return WatchSession::interrupted(
            "The activities were uploaded, but the sync stopped before the watch took the list of uploaded runs: they "
            "stay marked on the watch, and the next sync's upload finds them already there.");
    }
    return Outcome::failure(ExitFailed, "The watch did not take the list of uploaded runs; they stay marked on the watch.");
}

// The words for a sync a signal stopped before the upload was answered: nothing on the watch changed.
Outcome interruptedBeforeUpload(const TarnicManager& device) {
    std::string words = "The sync stopped before the upload was answered; no run was marked as uploaded and the watch "
                        "is running its firmware again.";
    if (device.isBinDataSizeCorrect()) {
        words += " The fetch stays in " + device.dlBinPath() +
                 "; `stridorun-cli upload` sends it (the service adds no run twice).";
    }
    return WatchSession::interrupted(words);
}

// One line when the fetch's copy under backups/ was not kept: only the log would say it otherwise.
void reportBackup(const StridoRunUploadWindowController& window) {
    if (window.backupProblem().empty()) return;
    std::fprintf(stderr, "stridorun-cli: %s.\n", Utf8Text::printable(window.backupProblem()).c_str());
}

// The progress window's sync does the work; before it, the command signs in with the stored account
// and makes sure there is exactly one usable watch, as the sync window does before it offers a sync.
// `uploaded` is how many activities the web service added.
Outcome syncWatch(CliServices& services, unsigned& uploaded) {
    StridoRunSettingMgr& settings = services.settings();
    {
        WebSession web(services.loop(), services.web());
        if (const Outcome login = web.loginStored(settings); !login.ok()) return login;
    }
    TarnicManager& device = services.device();
    // In engineering mode the fetch may be switched off: the file of an earlier fetch is uploaded.
    const bool fetch = settings.toFetchBin();
    if (fetch) {
        WatchSession watch(services.loop(), device);
        if (const Outcome outcome = watch.open(); !outcome.ok()) return outcome;
    }

    ProgressWindowJob job(services, TarnicWatchModeSync);
    const ProgressWindowJob::Stop stop = job.run();
    const JobResult end = job.controller().jobEnd();
    reportBackup(job.controller());
    // What the job did decides the words, not when the signal came: an upload may have been answered
    // (and the list of runs sent to the watch) while the command waited for the exchange in flight.
    if (end.kind == JobResult::Succeeded) {
        uploaded = job.controller().insertedCount();
        if (!fetch) {
            job.close(false);
            return Outcome::success();
        }
        return finishRunIndex(services, job);
    }
    if (stop == ProgressWindowJob::Stop::Interrupted) {
        job.close(true);
        return interruptedBeforeUpload(device);
    }
    if (stop == ProgressWindowJob::Stop::Stalled) {
        job.close(true);
        return transferStalled(device);
    }
    if (end.kind == JobResult::WebFailed) {
        // The window has let the watch go already.
        job.close(false);
        const Outcome failed = webFailure(services.web(), end.action, end.code);
        return Outcome::failure(failed.exitCode, failed.message + " The fetched activities stay in " +
                                                     device.dlBinPath() + "; send them with `stridorun-cli upload`.");
    }
    // After a refused agent the window has let the watch go itself.
    job.close(end.action != TarnicActionLoadAgent);
    return deviceFailure(services, end);
}

// Whether another program, the desktop program say, has the watch's port open.
bool watchPortInUse(CliServices& services) {
    WatchSession watch(services.loop(), services.device());
    return watch.portInUse();
}

// The one notification a sync started by the plug-in service ends with.
void notifyDesktop(CliServices& services, const Outcome& outcome, unsigned uploaded) {
    UserNotification notification;
    notification.title = "StridoRun";
    if (!outcome.ok()) {
        notification.informativeText = Utf8Text::printable(outcome.message);
    } else if (uploaded > 0) {
        notification.informativeText = formatText(TarnicLanguage::get("UploadDoneMsg2"), uploaded);
    } else {
        notification.informativeText = TarnicLanguage::get("UploadDoneMsg1");
    }
    UserNotificationCenter* center = services.notifications();
    if (center == nullptr) {
        std::printf("No desktop session to notify.\n");
        return;
    }
    center->deliverNotification(notification);
}

// Started by the plug-in service, with the journal for a terminal: one sync at a time, none while the
// desktop program has the watch, and the user hears of the end through one desktop notification.
int runPluggedInSync(CliServices& services) {
    SyncLock lock(applicationSupportDirectory().value_or(std::string{}));
    if (lock.heldByAnother()) {
        std::printf("Another sync is under way; this one steps aside.\n");
        return ExitOK;
    }
    if (!lock.held()) {
        // Without the lock a second sync could run beside this one: better none.
        const Outcome failed = Outcome::failure(ExitFailed, "The sync could not start: " + lock.problem());
        notifyDesktop(services, failed, 0);
        return reportFailure(failed);
    }
    if (watchPortInUse(services)) {
        std::printf("The watch's port is in use, by StridoRun's window or another program; the sync steps aside.\n");
        return ExitOK;
    }
    unsigned uploaded = 0;
    const Outcome outcome = syncWatch(services, uploaded);
    notifyDesktop(services, outcome, uploaded);
    return outcome.ok() ? ExitOK : reportFailure(outcome);
}

}  // namespace

int runSyncCommand(CliServices& services, const SyncOptions& options) {
    if (options.pluggedIn) return runPluggedInSync(services);
    unsigned uploaded = 0;
    const Outcome outcome = syncWatch(services, uploaded);
    return outcome.ok() ? ExitOK : reportFailure(outcome);
}

}  // namespace strido
