#include "app/watch_job_locks.h"

namespace strido {

WatchJobLocks::WatchJobLocks(std::unique_ptr<SystemInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

WatchJobLocks::~WatchJobLocks() = default;

void WatchJobLocks::fetching() {
    if (held_ == Held::Fetch) return;
    // The old lock goes after the new one is held, so there is no moment without one.
    auto lock = inhibitor_->delaySleep("Reading the watch's activities; the read ends in order before sleep");
    lock_ = std::move(lock);
    held_ = Held::Fetch;
}

void WatchJobLocks::writingFirmware() {
    if (held_ == Held::FirmwareWrite) return;
    auto lock = inhibitor_->blockSleepAndShutdown(
        "Writing the watch's firmware; cut off now, the watch would be left without working firmware");
    lock_ = std::move(lock);
    held_ = Held::FirmwareWrite;
}

void WatchJobLocks::release() {
    lock_.reset();
    held_ = Held::None;
}

}  // namespace strido
