#pragma once

#include "core/life_token.h"
#include "core/system_inhibitor.h"

#include <functional>
#include <memory>

namespace strido {

// The inhibitor lock of the watch job under way, one at a time. A firmware write refuses sleep and
// shutdown, since a watch cut off in the middle of one is left without whole firmware; a fetch only
// delays sleep, long enough to end it in order and send the watch back to its firmware before the
// port closes. The job's first byte to the watch waits for the lock: each call runs its job once the
// lock is held, or once it is known that none can be.
class WatchJobLocks {
public:
    explicit WatchJobLocks(std::unique_ptr<SystemInhibitor> inhibitor);
    ~WatchJobLocks();
    WatchJobLocks(const WatchJobLocks&) = delete;
    WatchJobLocks& operator=(const WatchJobLocks&) = delete;

    void fetching(std::function<void()> start);
    void writingFirmware(std::function<void()> start);
    // Lets go of the lock; a job still waiting for one does not start.
    void release();
    bool fetchUnderWay() const { return held_ == Held::Fetch; }
    // A job asked for its lock and waits for the login manager's answer.
    bool waiting() const { return waiting_; }

private:
    enum class Held { None, Fetch, FirmwareWrite };

    void take(Held kind, std::function<void()> start);

    std::unique_ptr<SystemInhibitor> inhibitor_;
    std::unique_ptr<SystemInhibitor::Lock> lock_;
    Held held_ = Held::None;
    bool waiting_ = false;
    // Renewed at every request and release: only the latest request's answer starts its job.
    LifeToken round_;
};

}  // namespace strido
