#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>
#include <string>

namespace strido {
namespace {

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

}  // namespace

int runSyncCommand(CliServices& services) {
    StridoRunSettingMgr& settings = services.settings();
    WebSession web(services.loop(), services.web());
    if (const Outcome login = web.loginStored(settings); !login.ok()) return reportFailure(login);

    TarnicManager& device = services.device();
    WatchSession watch(services.loop(), device);
    // In engineering mode the fetch may be switched off: the file of an earlier fetch is uploaded.
    const bool fetch = settings.toFetchBin();
    if (fetch) {
        if (const Outcome outcome = watch.open(); !outcome.ok()) return reportFailure(outcome);
        if (const Outcome outcome = watch.identifyOrAdvise(settings.getUpgradeFirmwareModel()); !outcome.ok())
            return reportFailure(outcome);
        if (const Outcome outcome = watch.syncTime(); !outcome.ok()) return reportFailure(outcome);
        ProgressDisplay progress(stdout);
        if (const Outcome fetched = watch.fetch(progress); !fetched.ok()) {
            watch.leaveBootLoader();
            return reportFailure(fetched);
        }
        std::printf("Fetched the activity memory into %s\n", device.dlBinPath().c_str());
    }

    ProgressDisplay progress(stdout);
    UploadAnswer answer;
    if (const Outcome uploaded = web.upload(progress, answer); !uploaded.ok()) {
        if (fetch) watch.leaveBootLoader();
        return reportFailure(Outcome::failure(uploaded.exitCode,
                                              uploaded.message + " The fetched activities stay in " + device.dlBinPath() + "."));
    }
    std::fputs(answer.summary().c_str(), stdout);
    if (!fetch) return ExitOK;
    if (Interruption::requested()) {
        watch.leaveBootLoader();
        return reportFailure(WatchSession::interrupted(
            "The upload was finished, but the list of uploaded runs was not written; the watch is running its firmware again."));
    }

    if (const Outcome written = watch.writeRunIndex(answer.insertedCount()); !written.ok()) {
        watch.leaveBootLoader();
        return reportFailure(written);
    }
    std::printf("%s\n", runIndexReport(device).c_str());
    return ExitOK;
}

}  // namespace strido
