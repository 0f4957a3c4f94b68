#pragma once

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

    virtual ~SystemInhibitor() = default;

    // Sleep and shutdown are refused while the lock lives; null when nothing could be held.
    virtual std::unique_ptr<Lock> blockSleepAndShutdown(const std::string& why) = 0;
    // Sleep waits for the lock's release (up to the system's own limit); null when nothing could be held.
    virtual std::unique_ptr<Lock> delaySleep(const std::string& why) = 0;
};

}  // namespace strido
