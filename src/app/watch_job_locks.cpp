/*
 * Holds at most one inhibitor lock for the watch job under way and starts the job from the
 * inhibitor's answer. Both fetching and writingFirmware go through take, which renews the round,
 * marks the request as waiting and asks the inhibitor either to delay sleep or to block sleep and
 * shutdown. The answer's callback stores the lock and runs the job only if its round is still the
 * latest.
 */
#include "app/watch_job_locks.h"

namespace strido {

WatchJobLocks::WatchJobLocks(std::unique_ptr<SystemInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

WatchJobLocks::~WatchJobLocks() { round_.end(); }

void WatchJobLocks::fetching(std::function<void()> start) { take(Held::Fetch, std::move(start)); }

void WatchJobLocks::writingFirmware(std::function<void()> start) { take(Held::FirmwareWrite, std::move(start)); }

void WatchJobLocks::take(Held kind, std::function<void()> start) {
    round_.renew();
    waiting_ = true;
    auto onHeld = [this, kind, round = round_.watch(),
                   start = std::move(start)](std::unique_ptr<SystemInhibitor::Lock> lock) {
        // An answer to an earlier request, or one that arrives after release(), returns here, and
        // the lock it brought is destroyed with the argument.
        if (!round.alive()) return;
        waiting_ = false;
        // The old lock goes after the new one is held, so there is no moment without one.
        lock_ = std::move(lock);
        held_ = kind;
        start();
    };
    if (kind == Held::Fetch) {
        inhibitor_->delaySleep("Reading the watch's activities; the read ends in order before sleep",
                               std::move(onHeld));
    } else {
        inhibitor_->blockSleepAndShutdown(
            "Writing the watch's firmware; cut off now, the watch would be left without working firmware",
            std::move(onHeld));
    }
}

void WatchJobLocks::release() {
    round_.renew();
    waiting_ = false;
    lock_.reset();
    held_ = Held::None;
}

}  // namespace strido
