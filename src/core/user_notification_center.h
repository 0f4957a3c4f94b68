#pragma once

#include "core/delegate_ref.h"

#include <cstdint>
#include <string>

namespace strido {

struct UserNotification {
    std::string title;
    std::string informativeText;
    // Set by the centre on delivery; identifies the notification for its withdrawal.
    std::uint32_t identifier = 0;
};

class UserNotificationCenter;

class UserNotificationCenterDelegate : public virtual Trackable {
public:
    virtual void userNotificationCenterDidDeliverNotification(UserNotificationCenter& /*center*/,
                                                               const UserNotification& /*notification*/) {}
    virtual bool userNotificationCenterShouldPresentNotification(UserNotificationCenter& /*center*/,
                                                                 const UserNotification& /*notification*/) {
        return true;
    }
};

// The desktop notification centre, as the device manager is given it: on Linux the platform layer's
// freedesktop notification service on the session bus. The program makes the one it has (none without a
// session bus: then nothing is shown and nothing fails); tests give the manager a recording one.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    void setDelegate(UserNotificationCenterDelegate* delegate) { delegate_.reset(delegate); }
    UserNotificationCenterDelegate* delegate() const { return delegate_.get(); }

    // Shows the notification (no sound) and tells the delegate it was delivered, on the main thread.
    virtual void deliverNotification(const UserNotification& notification) = 0;
    virtual void removeDeliveredNotification(const UserNotification& notification) = 0;

private:
    DelegateRef<UserNotificationCenterDelegate> delegate_;
};

}  // namespace strido
