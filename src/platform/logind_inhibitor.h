#pragma once

#include "core/call_thread.h"
#include "core/system_inhibitor.h"
#include "platform/sd_bus_handles.h"

#include <string>

namespace strido {

// The login manager's inhibitor locks (Inhibit on org.freedesktop.login1.Manager, on the system bus).
// The calls run on a thread of their own with a short time-out and the lock is handed back through the
// main loop, so a slow or stuck login manager never holds up the window. The bus is reached at the first
// request, so a program that never starts a watch job never connects. Without a login manager (a
// container, a system without logind) no lock is held, and that is logged once.
class LogindInhibitor : public SystemInhibitor {
public:
    static constexpr const char* kWho = "StridoRun";
    static constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

    explicit LogindInhibitor(MainLoop& loop);
    ~LogindInhibitor() override;

    void blockSleepAndShutdown(const std::string& why, Held held) override;
    void delaySleep(const std::string& why, Held held) override;

private:
    struct Answer;

    void inhibit(const char* what, const std::string& why, const char* mode, Held held);
    // On the call thread: the descriptor logind hands out, or why there is none.
    Answer callInhibit(const char* what, const std::string& why, const char* mode);
    // Logs the first failure only: without a login manager every job would say the same.
    void unavailable(const std::string& reason);

    // Used on the call thread only once connected; goes after the thread has ended.
    SdBusPtr bus_;
    bool connectTried_ = false;
    // A login manager that is missing or stuck would cost every later job the time-out again.
    bool gaveUp_ = false;
    bool told_ = false;
    CallThread calls_;
};

}  // namespace strido
