#pragma once

#include "cli/command_loop.h"
#include "device/tarnic_device_types.h"

#include <memory>
#include <optional>

namespace strido {

class TarnicManager;

// The command line's two rules for a watch job under way, checked from the main loop's condition: a
// signal (SIGINT, SIGTERM, SIGHUP) stops the job once the exchange in flight has ended, and a watch that
// shows nothing for TarnicManager::kStallSeconds while a request is in flight has stalled it. A stop
// whose request ran to its end held nothing back: the job goes on from that end to its own.
class WatchJobGuard {
public:
    enum class Verdict { Going, Interrupted, Stalled };

    WatchJobGuard(const CommandLoop& loop, TarnicManager& device);

    // `lastActivity` is when the job last showed the watch alive (a report, a line on the console).
    Verdict check(double lastActivity);
    // Whether a signal came while the job ran, so that a stop was asked of the manager.
    bool stopAsked() const { return stopAsked_; }

private:
    const CommandLoop& loop_;
    TarnicManager& device_;
    bool stopAsked_ = false;
    // Outlives the guard: the manager may call back after the job ended for another reason.
    std::shared_ptr<std::optional<TarnicWatchState>> stopped_ = std::make_shared<std::optional<TarnicWatchState>>();
};

}  // namespace strido
