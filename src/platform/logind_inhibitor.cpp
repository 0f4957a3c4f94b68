/*
 * Takes logind inhibitor locks over the system bus. inhibit connects on first use, sends the
 * Inhibit call on the call thread and passes held, on the loop, a Lock that owns a duplicate of
 * the returned descriptor. After any bus failure it stops asking and answers each later request at
 * once with nullptr. unavailable writes the reason to the log only once.
 */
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
    // The lock lasts as long as this object, because destroying it closes the descriptor.
    explicit DescriptorLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

}  // namespace

struct LogindInhibitor::Answer {
    UniqueFd lock;
    // Empty with a lock, and when only this program's own descriptor table was full.
    std::string busFailure;
};

// The call thread reports each answer back through this loop.
LogindInhibitor::LogindInhibitor(MainLoop& loop) : calls_(loop.handle()) {}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::blockSleepAndShutdown(const std::string& why, Held held) {
    // Blocks both sleep and shutdown; delaySleep only delays sleep.
    inhibit("sleep:shutdown", why, "block", std::move(held));
}

void LogindInhibitor::delaySleep(const std::string& why, Held held) { inhibit("sleep", why, "delay", std::move(held)); }

void LogindInhibitor::inhibit(const char* what, const std::string& why, const char* mode, Held held) {
    // The connection is tried only once, and a failure sets gaveUp_ for every later request.
    if (!connectTried_) {
        connectTried_ = true;
        // Only a socket connect: the greeting and the calls wait on the call thread.
        sd_bus* raw = nullptr;
        const int r = sd_bus_open_system(&raw);
        if (r < 0) {
            gaveUp_ = true;
            unavailable(std::string("no system bus: ") + std::strerror(-r));
        } else {
            bus_.reset(raw);
            // Bounds the Inhibit call so that a stuck logind holds up the call thread for at most
            // kCallTimeoutMicroseconds.
            sd_bus_set_method_call_timeout(raw, kCallTimeoutMicroseconds);
        }
    }
    if (gaveUp_) {
        // Here held is called before inhibit returns, not later from the loop.
        held(nullptr);
        return;
    }
    // what and mode are kept as pointers, given string literals by both callers, while why is
    // copied into both lambdas.
    calls_.ask<Answer>([this, what, why, mode] { return callInhibit(what, why, mode); },
                       [this, what, why, mode, held = std::move(held)](Answer answer) {
                           // This runs on the loop, so requests already queued still make their
                           // call, and only later ones are refused at once.
                           if (!answer.busFailure.empty()) {
                               gaveUp_ = true;
                               unavailable(answer.busFailure);
                           }
                           // With no bus failure, an invalid lock means only the duplicate failed;
                           // held gets nullptr, but later requests are still tried.
                           if (!answer.lock.valid()) {
                               held(nullptr);
                               return;
                           }
                           Log::format("Holding a %s inhibitor (%s): %s", mode, what, why.c_str());
                           held(std::make_unique<DescriptorLock>(std::move(answer.lock)));
                       });
}

LogindInhibitor::Answer LogindInhibitor::callInhibit(const char* what, const std::string& why, const char* mode) {
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", error.get(), &rawReply, "ssss",
                                     what, kWho, why.c_str(), mode);
    SdBusMessagePtr reply(rawReply);
    int fd = -1;
    if (r < 0 || sd_bus_message_read(reply.get(), "h", &fd) < 0) return {UniqueFd(), error.message()};
    // The descriptor belongs to the reply; the lock keeps a copy of its own.
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return {std::move(own), {}};
}

void LogindInhibitor::unavailable(const std::string& reason) {
    // told_ keeps repeated failures from flooding the log.
    if (told_) return;
    told_ = true;
    Log::line("No login manager to hold off sleep and shutdown during watch jobs (" + reason +
              "); the jobs go on without it");
}

}  // namespace strido
