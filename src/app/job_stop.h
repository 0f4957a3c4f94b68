#pragma once

#include "core/main_loop.h"
#include "device/tarnic_device_delegate.h"

#include <functional>

namespace strido {

class StridoRunAppDelegate;

// Ends the job of the progress window on screen in order, the way an interrupted command-line job ends:
// the window goes (its timers with it, so no further step starts), the exchange in flight with the
// watch finishes, and the watch is sent back to its firmware unless that firmware may be half-written;
// the settings then still record the unfinished update, which the next start offers to finish. `done`
// runs last. Without a progress window there is nothing to stop and `done` runs at once.
class JobStop : public TarnicDeviceDelegate {
public:
    // A watch that has not finished its exchange by then has stopped answering.
    static constexpr double kExchangeSeconds = 10.0;
    static constexpr double kCheckInterval = 0.05;

    JobStop(StridoRunAppDelegate& app, std::function<void()> done);
    ~JobStop() override;
    JobStop(const JobStop&) = delete;
    JobStop& operator=(const JobStop&) = delete;

    void start();
    bool finished() const { return finished_; }

    // An answer that comes in while the stop waits: a handshake leaves the watch in its boot loader, a
    // firmware frame may leave its firmware half-written.
    void actionResultOfTarnicDevice(int action, int status) override;
    void actionProgreseeOfTarnicDevice(int action, double maxValue, double currentValue) override;

private:
    void check();
    void finish();

    StridoRunAppDelegate& app_;
    MainLoop& loop_;
    std::function<void()> done_;
    bool inBootLoader_ = false;
    bool flashTouched_ = false;
    bool finished_ = false;
    double deadline_ = 0;
    MainLoop::TimerHandle timer_ = 0;
};

}  // namespace strido
