/*
 * Serves the notification daemon's Notify, CloseNotification and GetCapabilities methods on a
 * FakeBusService and records what each call brings, under one mutex, for tests to read. Notify
 * keeps the app name, summary, body and suppress-sound hint and answers with a new id.
 * CloseNotification keeps the id it is given, and GetCapabilities counts the query and answers
 * with the list passed in.
 */
#include "fake_notification_service.h"

#include <cstring>

namespace strido::test {
namespace {

// Reads the hints dictionary, keeping "suppress-sound".
int readHints(sd_bus_message* message, bool& suppressSound) {
    // Enters the a{sv} array; the loop takes one dict entry at a time until entering fails or
    // reports the array's end with 0.
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
        if (std::strcmp(key, "suppress-sound") == 0) {
            int value = 0;
            // The variant must hold a boolean, which sd-bus reads into an int.
            if ((r = sd_bus_message_read(message, "v", "b", &value)) < 0) return r;
            suppressSound = value != 0;
        } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    // A negative result from entering an entry ends the loop here as an error rather than as a
    // normal end.
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

}  // namespace

FakeNotificationService::FakeNotificationService(const std::string& address, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)),
      service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               "org.freedesktop.Notifications", vtable(), this) {}

const sd_bus_vtable* FakeNotificationService::vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return table;
}

std::vector<FakeNotificationService::Shown> FakeNotificationService::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<std::uint32_t> FakeNotificationService::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int FakeNotificationService::capabilityQueries() const {
    std::lock_guard lock(mutex_);
    return capabilityQueries_;
}

int FakeNotificationService::onCapabilities(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeNotificationService*>(userdata);
    {
        std::lock_guard lock(self->mutex_);
        ++self->capabilityQueries_;
    }
    sd_bus_message* rawReply = nullptr;
    int r = sd_bus_message_new_method_return(message, &rawReply);
    if (r < 0) return r;
    SdBusMessagePtr reply(rawReply);
    if ((r = sd_bus_message_open_container(reply.get(), 'a', "s")) < 0) return r;
    // capabilities_ is set at construction, so it is read without the mutex.
    for (const auto& capability : self->capabilities_) {
        if ((r = sd_bus_message_append(reply.get(), "s", capability.c_str())) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
    // A null bus sends on the bus that the method-return message belongs to.
    return sd_bus_send(nullptr, reply.get(), nullptr);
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
    // The actions list is passed over.
    if ((r = sd_bus_message_skip(message, "as")) < 0) return r;
    Shown shown{app, summary, body, false};
    // suppressSound stays false when the hint is absent.
    if ((r = readHints(message, shown.suppressSound)) < 0) return r;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(shown);
        // Each call takes the next id from nextId_.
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
    // Answers with an empty reply; the id is recorded whether or not it was ever handed out.
    return sd_bus_reply_method_return(message, "");
}

}  // namespace strido::test
