#pragma once

#include <optional>
#include <string>

namespace strido {

// The parts of an http or https URL this layer needs, parsed by libcurl's URL parser.
struct HTTPURL {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string path;    // at least "/"

    // None when the text is not an absolute http or https URL.
    static std::optional<HTTPURL> parse(const std::string& url);
    // The URL in its normalised form; none when it is not an absolute http or https URL.
    static std::optional<std::string> normalize(const std::string& url);
    // reference (absolute or relative, as a Location header gives it) resolved against base.
    static std::optional<std::string> resolve(const std::string& base, const std::string& reference);
};

}  // namespace strido
