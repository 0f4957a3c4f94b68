#pragma once

#include "platform/sd_bus_handles.h"
#include "platform/user_notification_center.h"

#include <memory>
#include <string>

namespace strido {

// The freedesktop notification service (org.freedesktop.Notifications) on a session bus. Calls are
// made from the main thread with a short time-out, so a stuck notification daemon costs at most that
// time and never hangs the program.
class DBusUserNotificationCenter : public UserNotificationCenter {
public:
    // The user's session bus; nullptr when there is none.
    static std::unique_ptr<DBusUserNotificationCenter> connectToSessionBus();
    // A bus at the given D-Bus address (tests run a private bus); nullptr when it cannot be reached.
    static std::unique_ptr<DBusUserNotificationCenter> connectToAddress(const std::string& address);

    explicit DBusUserNotificationCenter(SdBusPtr bus);

    void deliverNotification(const UserNotification& notification) override;
    void removeDeliveredNotification(const UserNotification& notification) override;

    static constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

private:
    // Whether the connection is up, waiting at most the call time-out for it. libsystemd would wait for a
    // bus that accepts the connection and never answers its greeting for its own 90 seconds.
    bool busIsReady();

    SdBusPtr bus_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace strido
