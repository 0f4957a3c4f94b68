/*
 * Answers questions about http and https addresses through libcurl's URL API. parsedHandle sets a
 * URL on a fresh handle and keeps it only when the scheme is http or https and a host exists;
 * parse, normalize and resolve then read parts back through part. resolve sets the reference on a
 * handle already holding base, so libcurl applies a relative reference against it. isLoopbackHost
 * works from the host text alone with inet_pton.
 */
#include "http/http_url.h"

#include "http/curl_handles.h"
#include "http/header_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace strido {

namespace {

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* raw = nullptr;
    if (curl().url_get(handle, which, &raw, 0) != CURLUE_OK) return std::nullopt;
    const CurlString owned(raw);
    return std::string(raw);
}

// A handle holding url when it is an absolute http or https URL.
CurlUrl parsedHandle(const std::string& url) {
    // Without a usable libcurl no address is understood (and no request is sent).
    if (!curl().usable()) return nullptr;
    CurlUrl handle(curl().url());
    if (!handle || curl().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    const auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return nullptr;
    const auto lower = HeaderText::lowerCase(*scheme);
    if (lower != "http" && lower != "https") return nullptr;
    if (!part(handle.get(), CURLUPART_HOST)) return nullptr;
    return handle;
}

}  // namespace

std::optional<HTTPURL> HTTPURL::parse(const std::string& url) {
    const auto handle = parsedHandle(url);
    if (!handle) return std::nullopt;
    HTTPURL parts;
    parts.scheme = HeaderText::lowerCase(part(handle.get(), CURLUPART_SCHEME).value_or(""));
    parts.host = HeaderText::lowerCase(part(handle.get(), CURLUPART_HOST).value_or(""));
    auto path = part(handle.get(), CURLUPART_PATH);
    // A URL whose path comes back empty still gets "/".
    parts.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
    parts.url = url;
    return parts;
}

std::optional<std::string> HTTPURL::normalize(const std::string& url) {
    const auto handle = parsedHandle(url);
    if (!handle) return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> HTTPURL::resolve(const std::string& base, const std::string& reference) {
    const auto handle = parsedHandle(base);
    if (!handle) return std::nullopt;
    if (curl().url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto resolved = part(handle.get(), CURLUPART_URL);
    // The reference may name another scheme such as ftp; parsing the result again keeps only http
    // and https answers.
    if (!resolved || !parse(*resolved)) return std::nullopt;
    return resolved;
}

bool HTTPURL::isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // An IPv6 host is given in brackets, as in "[::1]"; they are cut off before inet_pton reads
    // it.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    }
    return false;
}

}  // namespace strido
