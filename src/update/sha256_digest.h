#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace strido {

// SHA-256 over data given in pieces, through OpenSSL's EVP interface.
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string finishHex();

    static std::string hexOf(const void* data, std::size_t size);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace strido
