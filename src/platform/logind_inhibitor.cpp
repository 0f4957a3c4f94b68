#include "platform/logind_inhibitor.h"

#include "core/log.h"
#include "core/unique_fd.h"

#include <fcntl.h>

#include <cstring>

namespace strido {
namespace {

// The lock is the descriptor logind handed out; closing it releases the lock.
class DescriptorLock : public SystemInhibitor::Lock {
public:
    explicit DescriptorLock(int fd) : fd_(fd) {}

private:
    UniqueFd fd_;
};

}  // namespace

LogindInhibitor::~LogindInhibitor() = default;

std::unique_ptr<SystemInhibitor::Lock> LogindInhibitor::blockSleepAndShutdown(const std::string& why) {
    return inhibit("sleep:shutdown", why, "block");
}

std::unique_ptr<SystemInhibitor::Lock> LogindInhibitor::delaySleep(const std::string& why) {
    return inhibit("sleep", why, "delay");
}

std::unique_ptr<SystemInhibitor::Lock> LogindInhibitor::inhibit(const char* what, const std::string& why,
                                                                const char* mode) {
    if (!connectTried_) {
        connectTried_ = true;
        sd_bus* raw = nullptr;
        const int r = sd_bus_open_system(&raw);
        if (r < 0) {
            unavailable(std::string("no system bus: ") + std::strerror(-r));
            return nullptr;
        }
        bus_.reset(raw);
        sd_bus_set_method_call_timeout(raw, kCallTimeoutMicroseconds);
    }
    if (!bus_) return nullptr;
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", error.get(), &rawReply, "ssss",
                                     what, kWho, why.c_str(), mode);
    SdBusMessagePtr reply(rawReply);
    int fd = -1;
    if (r < 0 || sd_bus_message_read(reply.get(), "h", &fd) < 0) {
        // A login manager that is missing or stuck would cost every later job the time-out again.
        unavailable(error.message());
        bus_.reset();
        return nullptr;
    }
    // The descriptor belongs to the reply; the lock keeps a copy of its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return nullptr;
    Log::format("Holding a %s inhibitor (%s): %s", mode, what, why.c_str());
    return std::make_unique<DescriptorLock>(own);
}

void LogindInhibitor::unavailable(const std::string& reason) {
    if (told_) return;
    told_ = true;
    Log::line("No login manager to hold off sleep and shutdown during watch jobs (" + reason +
              "); the jobs go on without it");
}

}  // namespace strido
