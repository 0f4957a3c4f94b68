#pragma once

#include <memory>
#include <optional>
#include <string>

namespace strido {

// Somewhere safer than the settings file to keep the account password, keyed by the account name.
class PasswordVault {
public:
    virtual ~PasswordVault() = default;

    // False when the password could not be kept (no service answering, refused, timed out).
    virtual bool storePassword(const std::string& account, const std::string& password) = 0;
    // Nothing when no password is kept for the account or the service does not answer.
    virtual std::optional<std::string> lookupPassword(const std::string& account) = 0;

    // The desktop session's Secret Service, or nothing when STRIDORUN_NO_KEYRING=1 asks for the settings
    // file alone. Creating it touches no bus; the first use finds out whether a service answers.
    static std::unique_ptr<PasswordVault> sessionVault();
};

}  // namespace strido
