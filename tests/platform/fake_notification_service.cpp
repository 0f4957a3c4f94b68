#include "fake_notification_service.h"

#include <cstring>

namespace strido::test {
namespace {

// Reads the hints dictionary, keeping "suppress-sound".
int readHints(sd_bus_message* message, bool& suppressSound) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
        if (std::strcmp(key, "suppress-sound") == 0) {
            int value = 0;
            if ((r = sd_bus_message_read(message, "v", "b", &value)) < 0) return r;
            suppressSound = value != 0;
        } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

}  // namespace

FakeNotificationService::FakeNotificationService(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return;
    bus_.reset(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return;
    }
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(raw, &slot, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 vtable, this) < 0) {
        return;
    }
    slot_.reset(slot);
    if (sd_bus_request_name(raw, "org.freedesktop.Notifications", 0) < 0) return;
    running_ = true;
    thread_ = std::thread([this] {
        while (!stop_) {
            if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
            sd_bus_wait(bus_.get(), 50'000);
        }
    });
}

FakeNotificationService::~FakeNotificationService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<FakeNotificationService::Shown> FakeNotificationService::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::uint32_t> FakeNotificationService::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int FakeNotificationService::onNotify(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeNotificationService*>(userdata);
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    if ((r = sd_bus_message_skip(message, "as")) < 0) return r;
    Shown shown{app, summary, body, false};
    if ((r = readHints(message, shown.suppressSound)) < 0) return r;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(shown);
        id = self->nextId_++;
    }
    return sd_bus_reply_method_return(message, "u", id);
}

int FakeNotificationService::onClose(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeNotificationService*>(userdata);
    std::uint32_t id = 0;
    const int r = sd_bus_message_read(message, "u", &id);
    if (r < 0) return r;
    {
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
    }
    return sd_bus_reply_method_return(message, "");
}

}  // namespace strido::test
