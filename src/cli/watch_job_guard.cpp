#include "cli/watch_job_guard.h"

#include "cli/interruption.h"
#include "device/tarnic_manager.h"

namespace strido {

// The fetch reports before every retry of a failed block, so its retries never go without a report for
// as long as the stall rule allows: the fetch's own verdict, naming the block, comes first.
static_assert(TarnicManager::kAckTimeout + TarnicManager::kDrainLimitSeconds < TarnicManager::kStallSeconds);

WatchJobGuard::WatchJobGuard(const CommandLoop& loop, TarnicManager& device) : loop_(loop), device_(device) {}

WatchJobGuard::Verdict WatchJobGuard::check(double lastActivity) {
    if (Interruption::requested()) {
        if (!stopAsked_) {
            stopAsked_ = true;
            device_.stopAfterExchange([stopped = stopped_](const TarnicWatchState& state) { *stopped = state; });
        }
        // Until the exchange in flight ends, or the manager's cap for it passes, nothing is judged.
        if (!stopped_->has_value()) return Verdict::Going;
        if (!(*stopped_)->requestFinished) return Verdict::Interrupted;
    }
    if (device_.requestInFlight() != kNoTarnicRequest && loop_.now() - lastActivity > TarnicManager::kStallSeconds) {
        return Verdict::Stalled;
    }
    return Verdict::Going;
}

}  // namespace strido
