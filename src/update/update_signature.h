#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace strido {

// Ed25519 over OpenSSL's EVP interface: the check of an update manifest's detached signature.
namespace update_signature {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// The name a manifest gives its key: the SHA-256 of the raw public key, in hex.
std::string keyId(const PublicKey& key);

// Whether `signature` (raw, 64 bytes) is the key's Ed25519 signature of `message`.
bool verify(const PublicKey& key, const std::string& message, const std::string& signature);

}  // namespace update_signature

}  // namespace strido
