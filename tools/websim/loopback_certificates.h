#pragma once

#include <optional>
#include <string>

namespace strido {

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// `openssl` command in a folder the caller owns. Clients trust `caFile` (for libcurl: CURL_CA_BUNDLE).
struct LoopbackCertificates {
    std::string caFile;
    std::string certFile;
    std::string keyFile;

    // Nothing when the openssl command is missing or fails.
    static std::optional<LoopbackCertificates> create(const std::string& folder);
};

}  // namespace strido
