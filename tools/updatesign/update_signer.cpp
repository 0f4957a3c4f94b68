/*
 * Holds an Ed25519 private key in OpenSSL form and signs messages with it. Keys come from
 * generateKey (written to a new PEM file), generate (kept in memory) or load (read back from PEM).
 * The last two wrap the key in a Key, whose destructor frees it, and pass it to the private
 * constructor, which copies out the raw public key. sign produces a fixed-size signature with a
 * one-shot EVP digest-sign.
 */
#include "update_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace strido {

// Owns the EVP_PKEY. Freeing a null key does nothing, so a Key whose load failed can simply go out
// of scope.
struct UpdateSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* md) const { EVP_MD_CTX_free(md); }
};

// The context is freed on every path. Returns null when any keygen step fails.
EVP_PKEY* newKey() {
    const std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &pkey) != 1) return nullptr;
    return pkey;
}

}  // namespace

UpdateSigner::UpdateSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {
    std::size_t length = publicKey_.size();
    // length goes in as the buffer size and comes back as the key's size. A failed or short
    // extraction leaves the public key zero-filled.
    if (EVP_PKEY_get_raw_public_key(key_->pkey, publicKey_.data(), &length) != 1 || length != publicKey_.size()) {
        publicKey_.fill(0);
    }
}

// Key is complete only in this file, so the destructor and moves of unique_ptr<Key> must be
// defined here.
UpdateSigner::~UpdateSigner() = default;
UpdateSigner::UpdateSigner(UpdateSigner&&) noexcept = default;
UpdateSigner& UpdateSigner::operator=(UpdateSigner&&) noexcept = default;

bool UpdateSigner::generateKey(const std::string& path) {
    auto key = std::make_unique<Key>();
    key->pkey = newKey();
    if (key->pkey == nullptr) return false;
    // O_EXCL refuses an existing file, so an existing key is never overwritten. Mode 0600, subject
    // to the umask, limits access to the owner.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // From here the FILE owns fd and fclose closes it; only a failed fdopen needs close().
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        return false;
    }
    // No cipher and no password are given, so the key is stored unencrypted.
    const bool written = PEM_write_PrivateKey(out, key->pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    const bool closed = std::fclose(out) == 0;
    // A key file that was not fully written and closed is removed.
    if (!written || !closed) unlink(path.c_str());
    return written && closed;
}

std::optional<UpdateSigner> UpdateSigner::generate() {
    auto key = std::make_unique<Key>();
    key->pkey = newKey();
    if (key->pkey == nullptr) return std::nullopt;
    return UpdateSigner(std::move(key));
}

std::optional<UpdateSigner> UpdateSigner::load(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return std::nullopt;
    auto key = std::make_unique<Key>();
    key->pkey = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    // Only Ed25519 keys are accepted. Any other key type, or a parse failure, yields nothing, and
    // Key frees whatever was read.
    if (key->pkey == nullptr || EVP_PKEY_get_id(key->pkey) != EVP_PKEY_ED25519) return std::nullopt;
    return UpdateSigner(std::move(key));
}

std::string UpdateSigner::sign(const std::string& message) const {
    const std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    std::string signature(update_signature::kSignatureSize, '\0');
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, hence the null digest and the one-shot EVP_DigestSign. A
    // result of any length other than kSignatureSize counts as a failure.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_->pkey) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != signature.size()) {
        return {};
    }
    return signature;
}

}  // namespace strido
