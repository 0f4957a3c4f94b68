#include "app/job_stop.h"

#include "app/strido_run_app_delegate.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/watch_job_locks.h"
#include "app/window_request.h"
#include "core/log.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"

namespace strido {

JobStop::JobStop(StridoRunAppDelegate& app, std::function<void()> done)
    : app_(app), loop_(app.mainLoop()), done_(std::move(done)) {}

JobStop::~JobStop() {
    endLife();
    loop_.cancel(timer_);
}

void JobStop::start() {
    auto* window = app_.currentWindow<StridoRunUploadWindowController>();
    TarnicManager* device = app_.m_TarnicMgr();
    if (window == nullptr || device == nullptr) {
        finish();
        return;
    }
    inBootLoader_ = window->handshakeDone();
    // A watch resuming a broken-off update has no whole firmware to go back to.
    flashTouched_ = window->watchMode() == TarnicWatchModeDownloadFW || window->firmwareWriteBegan();
    device->setTarnicDelegate(this);
    app_.closeWindow();
    if (device->currentState() != TarnicStateIdle) device->stopAfterExchange();
    deadline_ = loop_.now() + kExchangeSeconds;
    check();
}

void JobStop::check() {
    timer_ = 0;
    TarnicManager& device = *app_.m_TarnicMgr();
    const bool settled = device.currentState() == TarnicStateIdle || device.stoppedOnRequest();
    if (!settled && loop_.now() < deadline_) {
        timer_ = loop_.schedule(kCheckInterval, [this] { check(); });
        return;
    }
    if (!settled) Log::line("The watch did not finish its exchange; the job ends without it");
    if (device.tarnicDelegate() == this) device.setTarnicDelegate(nullptr);
    if (inBootLoader_ && !flashTouched_) {
        device.jumpAddress();
    } else if (flashTouched_) {
        Log::line("The firmware write stopped; the watch waits in its boot loader for the update to be resumed");
    }
    finish();
}

void JobStop::finish() {
    finished_ = true;
    if (done_) done_();
    // Sleep or shutdown may go on once the job has ended.
    app_.jobLocks().release();
}

void JobStop::actionResultOfTarnicDevice(int action, int status) {
    if (action == TarnicActionSyncTime && status == TarnicStatusOK) inBootLoader_ = true;
}

void JobStop::actionProgreseeOfTarnicDevice(int action, double, double) {
    if (action == TarnicActionUpdateFW) flashTouched_ = true;
}

}  // namespace strido
