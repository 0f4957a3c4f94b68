#include "cli/progress_window_job.h"

#include "app/strido_run_app_delegate.h"
#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"

#include <memory>
#include <optional>

namespace strido {
namespace {

constexpr double kNoLimit = 24 * 3600.0;
// The fetch reports before every retry of a failed block, so the window shows progress at least this
// often while a block is retried, and the rule for a silent watch never cuts the retries short.
static_assert(TarnicManager::kAckTimeout + TarnicManager::kDrainLimitSeconds < TarnicManager::kStallSeconds);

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
    TarnicManager& device = services_.device();
    ConsoleWindowView& view = *services_.host().lastView();
    EventLoop& loop = services_.loop();
    Stop stop = Stop::Ended;
    // Outlives this call: the manager may call back after the job ended for another reason.
    const auto stopped = std::make_shared<std::optional<TarnicWatchState>>();
    bool stopAsked = false;
    const bool ended = runUntil(
        [&] {
            if (controller_->jobEnd().kind != JobResult::Running) return true;
            if (Interruption::requested()) {
                stop = Stop::Interrupted;
                if (!stopAsked) {
                    stopAsked = true;
                    device.stopAfterExchange([stopped](const TarnicWatchState& state) { *stopped = state; });
                }
                if (!stopped->has_value()) return false;
                // A request that ran to its end held nothing back, and the job went on from its last report
                // (a fetch completed by the exchange in flight goes to the upload): the job runs to its own
                // end, and the words say what it did.
                if (!(*stopped)->requestFinished) return true;
            }
            if (device.requestInFlight() != kNoTarnicRequest &&
                loop.now() - view.lastActivity() > TarnicManager::kStallSeconds) {
                stop = Stop::Stalled;
                return true;
            }
            return false;
        },
        kNoLimit);
    view.flush();
    return ended ? stop : Stop::Terminated;
}

void ProgressWindowJob::close(bool freeWatch) {
    if (!controller_) return;
    const bool inBootLoader = controller_->handshakeDone();
    controller_.reset();
    if (freeWatch && inBootLoader) services_.device().jumpAddress();
}

}  // namespace strido
