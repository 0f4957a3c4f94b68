#pragma once

#include "core/main_loop.h"
#include "core/sleep_watch.h"
#include "core/wakeup_fd.h"

#include <functional>
#include <memory>
#include <thread>

namespace strido {

// logind's PrepareForSleep signal on the system bus, turned into will-sleep and did-wake calls on the
// main thread. While running it holds a "delay" sleep inhibitor, released once the will-sleep call has
// run, so ports are closed before the machine actually suspends. Without a system bus it does nothing.
class SystemSleepWatcher : public SleepWatch {
public:
    // A started watcher, or nothing when there is no system bus; fits SerialPortManager::Options.
    static std::unique_ptr<SleepWatch> follow(MainLoop& loop, Handler willSleep, Handler didWake);


    // The handlers run on the given loop; the watcher may outlive it (it then drops the events).
    SystemSleepWatcher(MainLoop& loop, Handler willSleep, Handler didWake);
    ~SystemSleepWatcher() override;
    SystemSleepWatcher(const SystemSleepWatcher&) = delete;
    SystemSleepWatcher& operator=(const SystemSleepWatcher&) = delete;

    // Connects and starts listening; false when there is no system bus.
    bool start();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    WakeupFd stop_;
    std::thread thread_;
};

}  // namespace strido
