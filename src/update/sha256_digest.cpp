/*
 * Wraps an OpenSSL EVP digest context behind a private Context: update feeds pieces, finishHex
 * ends the digest as lower-case hex, and any failure along the way sticks in Context::ok.
 */
#include "update/sha256_digest.h"

#include <openssl/evp.h>

#include <cstdio>

namespace strido {

struct Sha256Digest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // ok is false from the start when allocation or init fails; update then does nothing and
    // finishHex returns empty.
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Digest::Sha256Digest() : context_(std::make_unique<Context>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const void* data, std::size_t size) {
    if (context_->ok && size > 0) context_->ok = EVP_DigestUpdate(context_->md, data, size) == 1;
}

// A failed digest gives an empty text, which matches no manifest entry.
std::string Sha256Digest::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->md, digest, &length) != 1) return {};
    // Marks the context spent, so a second finishHex returns empty and later updates are ignored.
    context_->ok = false;
    std::string hex;
    hex.reserve(length * 2);
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string Sha256Digest::hexOf(const void* data, std::size_t size) {
    Sha256Digest digest;
    digest.update(data, size);
    return digest.finishHex();
}

}  // namespace strido
