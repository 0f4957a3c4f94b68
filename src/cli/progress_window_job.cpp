#include "cli/progress_window_job.h"

#include "app/strido_run_app_delegate.h"
#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/watch_job_guard.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"

namespace strido {
namespace {

constexpr double kNoLimit = 24 * 3600.0;

}  // namespace

ProgressWindowJob::ProgressWindowJob(CliServices& services, int watchMode, const std::string& firmwareFile)
    : services_(services) {
    controller_ = std::make_unique<StridoRunUploadWindowController>(services.app(), kProgressWindowNib, watchMode);
    if (!firmwareFile.empty()) controller_->setFirmwareFile(firmwareFile);
    controller_->showWindow();
}

ProgressWindowJob::~ProgressWindowJob() = default;

bool ProgressWindowJob::runUntil(const std::function<bool()>& condition, double seconds) {
    return services_.loop().runUntil([&] { return condition() || services_.host().terminated(); }, seconds) &&
           !services_.host().terminated();
}

ProgressWindowJob::Stop ProgressWindowJob::run() {
    ConsoleWindowView& view = *services_.host().lastView();
    WatchJobGuard guard(services_.loop(), services_.device());
    Stop stop = Stop::Ended;
    const bool ended = runUntil(
        [&] {
            if (controller_->jobEnd().kind != JobResult::Running) return true;
            switch (guard.check(view.lastActivity())) {
            case WatchJobGuard::Verdict::Going: return false;
            case WatchJobGuard::Verdict::Interrupted: stop = Stop::Interrupted; return true;
            case WatchJobGuard::Verdict::Stalled: stop = Stop::Stalled; return true;
            }
            return false;
        },
        kNoLimit);
    view.flush();
    if (!ended) return Stop::Terminated;
    // A job that ran to its end after a signal still reports the signal: the words then say what it did.
    return stop == Stop::Ended && guard.stopAsked() ? Stop::Interrupted : stop;
}

void ProgressWindowJob::close(bool freeWatch) {
    if (!controller_) return;
    const bool inBootLoader = controller_->handshakeDone();
    controller_.reset();
    if (freeWatch && inBootLoader) services_.device().jumpAddress();
}

}  // namespace strido
