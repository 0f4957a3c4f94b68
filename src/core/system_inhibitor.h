#pragma once

#include <functional>
#include <memory>
#include <string>

namespace strido {

// Holds off the machine's sleep or shutdown while a job with the watch must not be cut short. A lock
// lasts as long as the object handed out lives. Without a system service to ask, nothing is held and
// the job goes on all the same.
class SystemInhibitor {
public:
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    // Receives the lock on the main thread, or null when nothing could be held. The service is asked
    // off the main thread; when it is already known that nothing can be held, the answer comes at once,
    // before the request returns.
    using Held = std::function<void(std::unique_ptr<Lock>)>;

    virtual ~SystemInhibitor() = default;

    // Sleep and shutdown are refused while the lock lives.
    virtual void blockSleepAndShutdown(const std::string& why, Held held) = 0;
    // Sleep waits for the lock's release (up to the system's own limit).
    virtual void delaySleep(const std::string& why, Held held) = 0;
};

}  // namespace strido
