/*
 * Names a key by the hex SHA-256 of its 32 raw bytes and checks an Ed25519 signature through
 * OpenSSL's EVP calls, holding the key and context in unique_ptrs whose deleters free them on
 * every return.
 */
#include "update/update_signature.h"

#include "update/sha256_digest.h"

#include <openssl/evp.h>

#include <memory>

namespace strido::update_signature {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* md) const { EVP_MD_CTX_free(md); }
};

}  // namespace

std::string keyId(const PublicKey& key) { return Sha256Digest::hexOf(key.data(), key.size()); }

bool verify(const PublicKey& key, const std::string& message, const std::string& signature) {
    if (signature.size() != kSignatureSize) return false;
    const std::unique_ptr<EVP_PKEY, KeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    if (!pkey || !md) return false;
    // Ed25519 hashes the message itself: no digest is named, and the message goes in one call.
    if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // EVP_DigestVerify returns 1 only for a matching signature; 0 or a negative error both read as
    // false.
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace strido::update_signature
