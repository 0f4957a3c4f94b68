#pragma once

#include <memory>
#include <optional>
#include <string>

#include "update/update_signature.h"

namespace strido {

// The private half of an update signing key: makes keys, signs manifests. Only the build (and the
// tests) use it; the programs carry just the public half. Ed25519 over OpenSSL's EVP interface.
class UpdateSigner {
public:
    ~UpdateSigner();
    UpdateSigner(UpdateSigner&&) noexcept;
    UpdateSigner& operator=(UpdateSigner&&) noexcept;

    // A new key, written as PKCS#8 PEM to a new file readable by its owner alone; false when the file
    // exists or cannot be written.
    static bool generateKey(const std::string& path);
    // A fresh key held in memory only.
    static std::optional<UpdateSigner> generate();
    static std::optional<UpdateSigner> load(const std::string& path);

    const update_signature::PublicKey& publicKey() const { return publicKey_; }
    // The raw 64-byte signature of `message`; empty when signing failed.
    std::string sign(const std::string& message) const;

private:
    struct Key;
    explicit UpdateSigner(std::unique_ptr<Key> key);

    std::unique_ptr<Key> key_;
    update_signature::PublicKey publicKey_{};
};

}  // namespace strido
