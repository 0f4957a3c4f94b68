/*
 * Picks the password store: the Secret Service vault, or none when STRIDORUN_NO_KEYRING is exactly
 * "1".
 */
#include "settings/password_vault.h"

#include "core/resource_paths.h"
#include "settings/secret_service_vault.h"

namespace strido {

std::unique_ptr<PasswordVault> PasswordVault::sessionVault() {
    if (environmentValue("STRIDORUN_NO_KEYRING") == "1") return nullptr;
    return std::make_unique<SecretServiceVault>();
}

}  // namespace strido
