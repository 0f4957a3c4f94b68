/*
 * Sends desktop notifications through sd-bus, running every bus call on the call thread.
 * deliverNotification passes notify to that thread and reports the returned identifier back on the
 * loop to the delegate, while removeDeliveredNotification queues a CloseNotification with no
 * reply. Each call first waits, within the time-out, for the connection's greeting, and notify
 * asks the service once whether bodies are read as markup, caching a successful answer.
 */
#include "platform/dbus_user_notification_center.h"

#include "core/log.h"

#include <chrono>
#include <cstring>

namespace strido {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// A body the service reads as markup shows the text itself, not markup someone put in it (a folder
// named "<b>x</b>" in a path, say).
std::string escapedMarkup(const std::string& text) {
    // For example, "a<b>&c" becomes "a&lt;b&gt;&amp;c"; quotes are left unchanged.
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// The Notify call: app name, replaced id, icon, summary, body, actions, hints, expire time-out.
// The hint "suppress-sound" keeps the notification silent.
int appendNotifyArguments(sd_bus_message* call, const UserNotification& notification, bool markup) {
    const std::string body = markup ? escapedMarkup(notification.informativeText) : notification.informativeText;
    // A replaced id of 0 asks for a new notification, and the empty string leaves the icon unset.
    int r = sd_bus_message_append(call, "susss", "StridoRun", 0u, "", notification.title.c_str(), body.c_str());
    if (r < 0) return r;
    // The actions array, with a count of 0, so no buttons are offered.
    r = sd_bus_message_append(call, "as", 0);
    if (r < 0) return r;
    // One dictionary entry whose variant has type "b" and value 1, which is true.
    r = sd_bus_message_append(call, "a{sv}", 1, "suppress-sound", "b", 1);
    if (r < 0) return r;
    // An expire time-out of -1 leaves the duration to the notification server.
    return sd_bus_message_append(call, "i", -1);
}

}  // namespace

std::unique_ptr<DBusUserNotificationCenter> DBusUserNotificationCenter::connectToSessionBus(MainLoop& loop) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) return nullptr;
    return std::make_unique<DBusUserNotificationCenter>(loop, SdBusPtr(raw));
}

std::unique_ptr<DBusUserNotificationCenter> DBusUserNotificationCenter::connectToAddress(MainLoop& loop,
                                                                                         const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return nullptr;
    SdBusPtr bus(raw);
    if (sd_bus_set_address(bus.get(), address.c_str()) < 0) return nullptr;
    // Makes the connection act as a bus client, which greets the bus once sd_bus_start has
    // connected.
    if (sd_bus_set_bus_client(bus.get(), 1) < 0) return nullptr;
    if (sd_bus_start(bus.get()) < 0) return nullptr;
    return std::make_unique<DBusUserNotificationCenter>(loop, std::move(bus));
}

DBusUserNotificationCenter::DBusUserNotificationCenter(MainLoop& loop, SdBusPtr bus)
    : bus_(std::move(bus)), calls_(loop.handle()) {}

// A notification asked for just before the program ends (a plug-in sync's outcome) is still shown.
DBusUserNotificationCenter::~DBusUserNotificationCenter() { calls_.finish(); }

// The deadline is fixed before the loop, so however many rounds the handshake takes, the total
// wait stays within kCallTimeoutMicroseconds (2 s). sd_bus_is_ready is positive once the greeting
// is done, negative on failure and 0 while it is still under way.
bool DBusUserNotificationCenter::busIsReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kCallTimeoutMicroseconds);
    for (;;) {
        const int ready = sd_bus_is_ready(bus_.get());
        if (ready != 0) return ready > 0;
        const int processed = sd_bus_process(bus_.get(), nullptr);
        if (processed < 0) return false;
        // When a message was processed, more may already be waiting, so the loop goes again
        // without sleeping.
        if (processed > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus_.get(), static_cast<std::uint64_t>(left.count())) < 0) return false;
    }
}

bool DBusUserNotificationCenter::bodyIsMarkup() {
    // Only a successful answer is cached; each failure below returns true uncached, so the
    // question is asked again next time.
    if (bodyMarkup_) return *bodyMarkup_;
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &rawCall, kService, kObject, kInterface, "GetCapabilities") < 0) {
        return true;
    }
    SdBusMessagePtr call(rawCall);
    const int r = sd_bus_call(bus_.get(), call.get(), kCallTimeoutMicroseconds, error.get(), &rawReply);
    SdBusMessagePtr reply(rawReply);
    // Not knowing, the body is escaped: escaped text read as plain shows a few entities, raw text read
    // as markup can show anything.
    if (r < 0 || sd_bus_message_enter_container(reply.get(), 'a', "s") < 0) return true;
    bool markup = false;
    const char* capability = nullptr;
    // Any "body-markup" entry in the array sets markup, and every other capability is ignored.
    while (sd_bus_message_read(reply.get(), "s", &capability) > 0) {
        if (std::strcmp(capability, "body-markup") == 0) markup = true;
    }
    bodyMarkup_ = markup;
    return markup;
}

void DBusUserNotificationCenter::deliverNotification(const UserNotification& notification) {
    // Reported from the loop, never from inside this call, as the delegate expects of a delivery.
    calls_.ask<std::uint32_t>([this, notification] { return notify(notification); },
                              [this, notification](std::uint32_t identifier) {
                                  // An identifier of 0 means nothing was shown, so the delegate
                                  // hears nothing. Both lambdas hold their own copy of the
                                  // notification, because they run after this call has returned.
                                  if (identifier == 0) return;
                                  // The copy carries the server's identifier, which
                                  // removeDeliveredNotification needs in order to close it.
                                  UserNotification delivered = notification;
                                  delivered.identifier = identifier;
                                  // The delegate is looked up only when the report runs on the
                                  // loop, so a change made in between takes effect.
                                  auto* d = delegate();
                                  if (d != nullptr) d->userNotificationCenterDidDeliverNotification(*this, delivered);
                              });
}

std::uint32_t DBusUserNotificationCenter::notify(const UserNotification& notification) {
    if (!busIsReady()) {
        Log::line("Desktop notification not shown: the session bus does not answer");
        return 0;
    }
    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &rawCall, kService, kObject, kInterface, "Notify");
    if (r < 0) {
        Log::format("Desktop notification not shown: %s", std::strerror(-r));
        return 0;
    }
    SdBusMessagePtr call(rawCall);
    // bodyIsMarkup may send its own GetCapabilities call on the same bus before Notify goes out,
    // so it comes after the readiness check.
    r = appendNotifyArguments(call.get(), notification, bodyIsMarkup());
    if (r < 0) {
        Log::format("Desktop notification not shown: %s", std::strerror(-r));
        return 0;
    }
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_call(bus_.get(), call.get(), kCallTimeoutMicroseconds, error.get(), &rawReply);
    SdBusMessagePtr reply(rawReply);
    std::uint32_t identifier = 0;
    if (r < 0 || sd_bus_message_read(reply.get(), "u", &identifier) < 0) {
        Log::format("Desktop notification not shown: %s", error.message());
        return 0;
    }
    return identifier;
}

void DBusUserNotificationCenter::removeDeliveredNotification(const UserNotification& notification) {
    // An identifier of 0 was never shown by the server, so there is nothing to withdraw.
    if (notification.identifier == 0) return;
    // run, unlike ask, sends nothing back to the loop; a failure is logged and not retried.
    calls_.run([this, identifier = notification.identifier] {
        if (!busIsReady()) return;
        SdBusError error;
        const int r = sd_bus_call_method(bus_.get(), kService, kObject, kInterface, "CloseNotification", error.get(),
                                         nullptr, "u", identifier);
        if (r < 0) Log::format("Desktop notification %u not withdrawn: %s", identifier, error.message());
    });
}

}  // namespace strido
