#pragma once

#include "core/call_thread.h"
#include "core/main_loop.h"
#include "core/user_notification_center.h"
#include "platform/sd_bus_handles.h"

#include <memory>
#include <optional>
#include <string>

namespace strido {

// Errors: a system service that is missing or does not answer is not a failure of the program: the
// functions that connect give nothing, and the program goes on without the service.
//
// The freedesktop notification service (org.freedesktop.Notifications) on a session bus. Calls are
// made one after another on a thread of their own with a short time-out, so a stuck notification daemon
// never holds up the window; the calls asked for by then are still made when the program ends, each at
// most that time.
class DBusUserNotificationCenter : public UserNotificationCenter {
public:
    // The user's session bus; nullptr when there is none. Delivery reports go through the loop.
    static std::unique_ptr<DBusUserNotificationCenter> connectToSessionBus(MainLoop& loop);
    // A bus at the given D-Bus address (tests run a private bus); nullptr when it cannot be reached.
    static std::unique_ptr<DBusUserNotificationCenter> connectToAddress(MainLoop& loop, const std::string& address);

    DBusUserNotificationCenter(MainLoop& loop, SdBusPtr bus);
    ~DBusUserNotificationCenter() override;

    void deliverNotification(const UserNotification& notification) override;
    void removeDeliveredNotification(const UserNotification& notification) override;

    static constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

private:
    // The calls below run on the call thread, which alone uses the connection once it is made.

    // Shows the notification; its identifier, or 0 when it was not shown.
    std::uint32_t notify(const UserNotification& notification);
    // Whether the connection is up, waiting at most the call time-out for it. libsystemd would wait for a
    // bus that accepts the connection and never answers its greeting for its own 90 seconds.
    bool busIsReady();
    // Whether the service reads the body as markup (it announces "body-markup"); asked once, and again
    // after a failed question.
    bool bodyIsMarkup();

    SdBusPtr bus_;
    std::optional<bool> bodyMarkup_;
    // Last: its thread ends before the connection it uses goes.
    CallThread calls_;
};

}  // namespace strido
