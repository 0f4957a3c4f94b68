/*
 * Stops the upload window's job in order. It closes the window, then waits for the device to end
 * its exchange. It then either sends the watch from its boot loader back to its firmware or leaves
 * it waiting when flash may be half-written. Last it runs done and releases the job locks.
 */
#include "app/job_stop.h"

#include "app/strido_run_app_delegate.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/watch_job_locks.h"
#include "app/window_request.h"
#include "core/log.h"
#include "device/tarnic_manager.h"

namespace strido {

JobStop::JobStop(StridoRunAppDelegate& app, std::function<void()> done) : app_(app), done_(std::move(done)) {}

JobStop::~JobStop() { life_.end(); }

void JobStop::start() {
    auto* window = app_.currentWindow<StridoRunUploadWindowController>();
    TarnicManager* device = app_.m_TarnicMgr();
    if (window == nullptr || device == nullptr) {
        finish();
        return;
    }
    // Firmware-download mode or a write already begun counts as touched flash, even when the
    // exchange reports none.
    resuming_ = window->watchMode() == TarnicWatchModeDownloadFW || window->firmwareWriteBegan();
    app_.closeWindow();
    // The life token keeps a callback that arrives after this object is gone from touching it.
    device->stopAfterExchange([this, life = life_.watch()](const TarnicWatchState& state) {
        if (life.alive()) exchangeEnded(state);
    });
}

void JobStop::exchangeEnded(const TarnicWatchState& state) {
    if (!state.exchangeEnded) Log::line("The watch did not finish its exchange; the job ends without it");
    const bool flashTouched = resuming_ || state.firmwareTouched;
    // Only a watch in its boot loader with untouched flash is sent back to its firmware.
    if (state.inBootLoader && !flashTouched) {
        app_.m_TarnicMgr()->jumpAddress();
    } else if (flashTouched) {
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

}  // namespace strido
