#include "platform/user_notification_center.h"

#include "platform/dbus_user_notification_center.h"

#include <memory>
#include <mutex>

namespace strido {
namespace {

UserNotificationCenter* installedCenter = nullptr;

// Connected once, on first use; a process without a session bus answers nullptr from then on.
UserNotificationCenter* sessionBusCenter() {
    static std::once_flag once;
    static std::unique_ptr<DBusUserNotificationCenter> center;
    std::call_once(once, [] { center = DBusUserNotificationCenter::connectToSessionBus(); });
    return center.get();
}

}  // namespace

UserNotificationCenter* UserNotificationCenter::defaultUserNotificationCenter() {
    return installedCenter != nullptr ? installedCenter : sessionBusCenter();
}

void UserNotificationCenter::setDefaultUserNotificationCenter(UserNotificationCenter* center) {
    installedCenter = center;
}

}  // namespace strido
