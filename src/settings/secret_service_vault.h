#pragma once

#include "settings/password_vault.h"

#include <chrono>
#include <optional>

namespace strido {

// The freedesktop Secret Service (gnome-keyring, KWallet) on the session bus, through libsecret. The first
// use finds out within a few seconds whether a service answers; when none does, every later call gives up at
// once. Each call is bounded in time, so a stuck bus never blocks the caller for long.
class SecretServiceVault : public PasswordVault {
public:
    SecretServiceVault() = default;

    bool storePassword(const std::string& account, const std::string& password) override;
    std::optional<std::string> lookupPassword(const std::string& account) override;

private:
    bool available();

    std::optional<bool> available_;
};

}  // namespace strido
