#pragma once

#include "core/life_token.h"
#include "device/tarnic_device_types.h"

#include <functional>

namespace strido {

class StridoRunAppDelegate;

// Ends the job of the progress window on screen in order, the way an interrupted command-line job ends:
// the window goes (its timers with it, so no further step starts), the exchange in flight with the
// watch finishes, and the watch is sent back to its firmware unless that firmware may be half-written;
// the settings then still record the unfinished update, which the next start offers to finish. `done`
// runs last. Without a progress window there is nothing to stop and `done` runs at once.
class JobStop {
public:
    JobStop(StridoRunAppDelegate& app, std::function<void()> done);
    ~JobStop();
    JobStop(const JobStop&) = delete;
    JobStop& operator=(const JobStop&) = delete;

    void start();
    bool finished() const { return finished_; }

private:
    void exchangeEnded(const TarnicWatchState& state);
    void finish();

    StridoRunAppDelegate& app_;
    std::function<void()> done_;
    // The job resumed a broken-off update or began writing firmware: the watch has no whole firmware
    // to go back to.
    bool resuming_ = false;
    bool finished_ = false;
    LifeToken life_;
};

}  // namespace strido
