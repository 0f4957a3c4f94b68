#pragma once

#include "core/system_inhibitor.h"
#include "platform/sd_bus_handles.h"

#include <string>

namespace strido {

// The login manager's inhibitor locks (Inhibit on org.freedesktop.login1.Manager, on the system bus),
// asked for on the main thread with a short time-out. The bus is reached at the first request, so a
// program that never writes firmware never connects. Without a login manager (a container, a system
// without logind) no lock is held, and that is logged once.
class LogindInhibitor : public SystemInhibitor {
public:
    static constexpr const char* kWho = "StridoRun";
    static constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

    LogindInhibitor() = default;
    ~LogindInhibitor() override;

    std::unique_ptr<Lock> blockSleepAndShutdown(const std::string& why) override;
    std::unique_ptr<Lock> delaySleep(const std::string& why) override;

private:
    std::unique_ptr<Lock> inhibit(const char* what, const std::string& why, const char* mode);
    // Logs the first failure only: without a login manager every job would say the same.
    void unavailable(const std::string& reason);

    SdBusPtr bus_;
    bool connectTried_ = false;
    bool told_ = false;
};

}  // namespace strido
