#pragma once

#include <optional>
#include <string>

namespace strido {

// The parts of an http or https URL this layer needs, parsed by libcurl's URL parser.
struct HTTPURL {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string path;    // at least "/"
    std::string url;     // the whole address, as it was given to parse

    // None when the text is not an absolute http or https URL.
    static std::optional<HTTPURL> parse(const std::string& url);
    // The URL in its normalised form; none when it is not an absolute http or https URL.
    static std::optional<std::string> normalize(const std::string& url);
    // reference (absolute or relative, as a Location header gives it) resolved against base.
    static std::optional<std::string> resolve(const std::string& base, const std::string& reference);

    // Whether host names this machine: an address in 127.0.0.0/8, ::1 (as "[::1]"), or "localhost",
    // which libcurl resolves to those itself without asking any name server.
    static bool isLoopbackHost(const std::string& host);
    // Whether what goes to this address stays private: https anywhere, plain http only to this machine.
    bool keepsTrafficPrivate() const { return scheme == "https" || isLoopbackHost(host); }
    // "scheme://host", for messages that must not carry a path or query.
    std::string origin() const { return scheme + "://" + host; }
};

}  // namespace strido
