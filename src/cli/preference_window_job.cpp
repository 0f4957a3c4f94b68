#include "cli/preference_window_job.h"

#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/watch_failure.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "device/tarnic_device_types.h"
#include "settings/strido_run_setting_mgr.h"

namespace strido {
namespace {

// Longer than the web manager's own deadline for a check and the window's 4.5 s of identity query
// and probe: the controller always ends a check before this.
constexpr double kCheckLimit = 120.0;

}  // namespace

PreferenceWindowJob::PreferenceWindowJob(CliServices& services) : services_(services) {
    controller_ = std::make_unique<StridoRunPreferenceWindowController>(services.app(), kPreferenceWindowNib);
    controller_->showWindow();
}

PreferenceWindowJob::~PreferenceWindowJob() = default;

JobResult PreferenceWindowJob::checkTool() {
    return run([this] { controller_->checkToolVersion(); });
}

JobResult PreferenceWindowJob::checkFirmware() {
    return run([this] { controller_->updateFW(); });
}

JobResult PreferenceWindowJob::run(const std::function<void()>& start) {
    ConsoleWindowHost& host = services_.host();
    ConsoleWindowView& view = *host.lastView();
    start();
    // The alert that ends a check is answered on the loop's next pass: its handler may still hand over.
    services_.loop().runUntil(
        [&] {
            const bool ended = controller_->jobEnd().kind != JobResult::Running && !view.answering();
            return ended || host.handOver() || host.terminated() || Interruption::requested();
        },
        kCheckLimit);
    view.flush();
    return controller_->jobEnd();
}

std::optional<Outcome> PreferenceWindowJob::checkFirmwareSignedIn(CliServices& services, JobResult& end) {
    {
        WebSession web(services.loop(), services.web());
        if (Outcome login = web.loginStored(services.settings()); !login.ok()) return login;
    }
    {
        WatchSession watch(services.loop(), services.device());
        if (Outcome opened = watch.open(); !opened.ok()) return opened;
    }
    {
        PreferenceWindowJob window(services);
        end = window.checkFirmware();
    }
    const auto& next = services.host().handOver();
    if (!next || next->mode != TarnicWatchModeDownloadFW) return std::nullopt;
    // The window would download the firmware again, but the firmware for a watch that tells nothing of
    // itself cannot be looked up here: the file it was being written with finishes the update.
    WatchSession watch(services.loop(), services.device());
    return watch.adviseSilentWatch(services.settings().getUpgradeFirmwareModel());
}

std::optional<Outcome> PreferenceWindowJob::failure(const TarnicWebManager& web, const JobResult& end,
                                                    const std::string& what) {
    switch (end.kind) {
    case JobResult::Succeeded: return std::nullopt;
    case JobResult::WebFailed: return webFailure(web, end.action, end.code);
    // The window's only device failure: the watch answered neither its identity query nor the probe.
    case JobResult::DeviceFailed: return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
    case JobResult::Running: break;
    }
    if (Interruption::requested()) return WatchSession::interrupted("The " + what + " was not finished.");
    return Outcome::failure(ExitWebFailed, "The " + what + " got no answer.");
}

}  // namespace strido
