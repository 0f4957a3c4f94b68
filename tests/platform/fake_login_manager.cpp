/*
 * Serves logind's Inhibit method and PrepareForSleep signal on a FakeBusService. Each Inhibit call
 * gets the write end of a fresh pipe while the fake keeps the read end, so a hang-up on that end
 * shows the holder closed its lock. Tests can hold answers back or delay them; that state lives
 * under its own mutex and condition variable, apart from the request records.
 */
#include "fake_login_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace strido::test {

namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

}  // namespace

FakeLoginManager::FakeLoginManager(const std::string& address)
    : service_(address, "org.freedesktop.login1", kPath, kInterface, vtable(), this) {}

FakeLoginManager::~FakeLoginManager() {
    // Lets any handler waiting on a hold return, or stop() could not join the serving thread.
    holdAnswers(false);
    service_.stop();
    // Read ends are closed only after the thread is gone, so no handler can add one meanwhile.
    for (const int fd : heldEnds_) ::close(fd);
}

const sd_bus_vtable* FakeLoginManager::vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
}

void FakeLoginManager::announcePrepareForSleep(bool sleeping) {
    // withBus waits for any message being handled, so a held or delayed Inhibit answer also holds
    // back this signal.
    service_.withBus([&](sd_bus* bus) {
        sd_bus_emit_signal(bus, kPath, kInterface, "PrepareForSleep", "b", sleeping ? 1 : 0);
        sd_bus_flush(bus);
    });
}

std::vector<std::string> FakeLoginManager::inhibitRequests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> requests;
    for (const Request& request : requests_) requests.push_back(request.what + ":" + request.mode);
    return requests;
}

std::vector<FakeLoginManager::Request> FakeLoginManager::inhibitCalls() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

namespace {

// The read end of the pipe hangs up once every copy of the write end handed out is closed.
bool hungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

}  // namespace

bool FakeLoginManager::released(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < heldEnds_.size() && hungUp(heldEnds_[index]);
}

// With no inhibitors handed out yet, this is true.
bool FakeLoginManager::allInhibitorsReleased() const {
    std::lock_guard lock(mutex_);
    for (const int fd : heldEnds_) {
        if (!hungUp(fd)) return false;
    }
    return true;
}

namespace {

bool soon(const std::function<bool()>& condition) {
    // Checks every 5 ms and gives up after 5 s.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool FakeLoginManager::releasedSoon(std::size_t index) const {
    return soon([&] { return released(index); });
}

bool FakeLoginManager::allInhibitorsReleasedSoon() const {
    return soon([&] { return allInhibitorsReleased(); });
}

void FakeLoginManager::holdAnswers(bool hold) {
    {
        std::lock_guard lock(holdMutex_);
        holding_ = hold;
        asked_ = false;
    }
    holdChanged_.notify_all();
}

void FakeLoginManager::delayAnswers(std::chrono::milliseconds delay) {
    std::lock_guard lock(holdMutex_);
    delay_ = delay;
}

bool FakeLoginManager::askedWhileHolding() {
    std::lock_guard lock(holdMutex_);
    return asked_;
}

int FakeLoginManager::onInhibit(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLoginManager*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    {
        std::unique_lock lock(self->holdMutex_);
        self->asked_ = true;
        // Marks the call as seen before blocking, so a test can tell that a held call has arrived.
        self->holdChanged_.wait(lock, [self] { return !self->holding_; });
        // The predicate is never true, so this sleeps the whole delay with the lock released; a
        // zero delay returns at once.
        self->holdChanged_.wait_for(lock, self->delay_, [] { return false; });
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
        std::lock_guard lock(self->mutex_);
        // Recorded only after the hold and delay are over, so a held call shows in
        // askedWhileHolding but not yet in inhibitRequests.
        self->requests_.push_back({what, who, why, mode});
        self->heldEnds_.push_back(ends[0]);
    }
    r = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    return r;
}

}  // namespace strido::test
