#include "platform/system_sleep_watcher.h"

#include "core/log.h"
#include "platform/sd_bus_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace strido {

struct SystemSleepWatcher::Shared {
    Shared(LoopHandle mainLoop, Handler sleep, Handler wake)
        : loop(std::move(mainLoop)), willSleep(std::move(sleep)), didWake(std::move(wake)) {}

    LoopHandle loop;
    Handler willSleep;
    Handler didWake;
    SdBusPtr bus;
    SdBusSlotPtr slot;
    // The inhibitor descriptor; swapped out atomically because the main thread releases it.
    std::atomic<int> inhibitor{-1};
    std::atomic<bool> running{true};
    // Lets the bus callback, which only gets a plain pointer, hand an owning reference to posted calls.
    std::weak_ptr<Shared> self;
};

namespace {

// logind answers at once; a stuck one must not hold the watcher (or a wake) for the default 25 s.
constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

void releaseInhibitor(SystemSleepWatcher::Shared& shared) {
    const int fd = shared.inhibitor.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void takeInhibitor(SystemSleepWatcher::Shared& shared) {
    SdBusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(shared.bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", error.get(), &raw, "ssss",
                                     "sleep", "StridoRun", "Close the watch's serial port before sleeping",
                                     "delay");
    SdBusMessagePtr reply(raw);
    int fd = -1;
    if (r < 0 || sd_bus_message_read(reply.get(), "h", &fd) < 0) {
        Log::format("No sleep inhibitor: %s", error.message());
        return;
    }
    // The descriptor belongs to the reply; keep a copy of our own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int previous = shared.inhibitor.exchange(own);
    if (previous >= 0) ::close(previous);
}

int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto shared = static_cast<SystemSleepWatcher::Shared*>(userdata)->self.lock();
    if (!shared) return 0;
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping != 0) {
        // Without a main loop to close the ports, holding the inhibitor would only delay the sleep.
        const bool posted = shared->loop.post([shared] {
            if (!shared->running) return;
            shared->willSleep();
            releaseInhibitor(*shared);
        });
        if (!posted) releaseInhibitor(*shared);
    } else {
        takeInhibitor(*shared);
        shared->loop.post([shared] {
            if (shared->running) shared->didWake();
        });
    }
    return 0;
}

}  // namespace

SystemSleepWatcher::SystemSleepWatcher(MainLoop& loop, Handler willSleep, Handler didWake)
    : shared_(std::make_shared<Shared>(loop.handle(), std::move(willSleep), std::move(didWake))) {
    shared_->self = shared_;
}

SystemSleepWatcher::~SystemSleepWatcher() {
    shared_->running = false;
    stop_.notify();
    if (thread_.joinable()) thread_.join();
    releaseInhibitor(*shared_);
}

std::unique_ptr<SleepWatch> SystemSleepWatcher::follow(MainLoop& loop, Handler willSleep, Handler didWake) {
    auto watcher = std::make_unique<SystemSleepWatcher>(loop, std::move(willSleep), std::move(didWake));
    if (!watcher->start()) return nullptr;
    return watcher;
}

bool SystemSleepWatcher::start() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) return false;
    shared_->bus.reset(raw);
    sd_bus_set_method_call_timeout(raw, kCallTimeoutMicroseconds);
    // Neither the match nor the inhibitor is waited for here: both answers come on the watcher's thread.
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal_async(shared_->bus.get(), &slot, "org.freedesktop.login1",
                                            "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                            "PrepareForSleep", onPrepareForSleep, nullptr, shared_.get());
    if (r < 0) {
        Log::format("No sleep notifications: %s", std::strerror(-r));
        shared_->bus.reset();
        return false;
    }
    shared_->slot.reset(slot);
    thread_ = std::thread([shared = shared_, stopFd = stop_.fd()] {
        takeInhibitor(*shared);
        while (shared->running) {
            int processed = 0;
            while ((processed = sd_bus_process(shared->bus.get(), nullptr)) > 0) {
            }
            // A lost connection would otherwise poll as readable for ever.
            if (processed < 0) {
                Log::format("Sleep notifications stopped: %s", std::strerror(-processed));
                return;
            }
            pollfd fds[2] = {{sd_bus_get_fd(shared->bus.get()), static_cast<short>(sd_bus_get_events(shared->bus.get())), 0},
                             {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        }
    });
    return true;
}

}  // namespace strido
