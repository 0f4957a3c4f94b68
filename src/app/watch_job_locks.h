#pragma once

#include "core/system_inhibitor.h"

#include <memory>

namespace strido {

// The inhibitor lock of the watch job under way, one at a time. A firmware write refuses sleep and
// shutdown, since a watch cut off in the middle of one is left without whole firmware; a fetch only
// delays sleep, long enough to end it in order and send the watch back to its firmware before the
// port closes.
class WatchJobLocks {
public:
    explicit WatchJobLocks(std::unique_ptr<SystemInhibitor> inhibitor);
    ~WatchJobLocks();
    WatchJobLocks(const WatchJobLocks&) = delete;
    WatchJobLocks& operator=(const WatchJobLocks&) = delete;

    void fetching();
    // Called before every frame; the lock is asked for once per write.
    void writingFirmware();
    void release();
    bool fetchUnderWay() const { return held_ == Held::Fetch; }

private:
    enum class Held { None, Fetch, FirmwareWrite };

    std::unique_ptr<SystemInhibitor> inhibitor_;
    std::unique_ptr<SystemInhibitor::Lock> lock_;
    Held held_ = Held::None;
};

}  // namespace strido
