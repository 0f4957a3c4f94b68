#pragma once

#include "core/delegate_ref.h"

namespace strido {

class AdminAuthentication;

// What the privileged-command runner tells its owner. Every call is optional.
class AdminAuthenticationDelegate : public Trackable {
public:
    virtual ~AdminAuthenticationDelegate() = default;

    // An administrator granted the right.
    virtual void authenticationDidAuthorize(AdminAuthentication&) {}
    // The right was given up.
    virtual void authenticationDidDeauthorize(AdminAuthentication&) {}
    // A privileged command ran (told when it has ended, with rights granted).
    virtual void authenticationDidExecute(AdminAuthentication&) {}
    // A privileged command could not be started at all.
    virtual void authenticationFailedExecute(AdminAuthentication&) {}
};

}  // namespace strido
