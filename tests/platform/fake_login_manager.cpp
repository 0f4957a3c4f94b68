#include "fake_login_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace strido::test {

FakeLoginManager::FakeLoginManager(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return;
    bus_.reset(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return;
    }
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(raw, &slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                 this) < 0) {
        return;
    }
    slot_.reset(slot);
    if (sd_bus_request_name(raw, "org.freedesktop.login1", 0) < 0) return;
    running_ = true;
    thread_ = std::thread([this] {
        while (!stop_) {
            std::unique_lock lock(mutex_);
            const int r = sd_bus_process(bus_.get(), nullptr);
            lock.unlock();
            if (r > 0) continue;
            sd_bus_wait(bus_.get(), 20'000);
        }
    });
}

FakeLoginManager::~FakeLoginManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int fd : heldEnds_) ::close(fd);
}

void FakeLoginManager::announcePrepareForSleep(bool sleeping) {
    std::lock_guard lock(mutex_);
    sd_bus_emit_signal(bus_.get(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                       "b", sleeping ? 1 : 0);
    sd_bus_flush(bus_.get());
}

std::vector<std::string> FakeLoginManager::inhibitRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeLoginManager::allInhibitorsReleased() const {
    std::lock_guard lock(mutex_);
    for (const int fd : heldEnds_) {
        pollfd p{fd, POLLIN, 0};
        // The read end of the pipe hangs up once every copy of the write end handed out is closed.
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLHUP) == 0) return false;
    }
    return true;
}

// Called from sd_bus_process, under mutex_.
int FakeLoginManager::onInhibit(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLoginManager*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    self->requests_.push_back(std::string(what) + ":" + mode);
    self->heldEnds_.push_back(ends[0]);
    r = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    return r;
}

}  // namespace strido::test
