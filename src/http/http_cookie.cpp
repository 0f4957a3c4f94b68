/*
 * Turns Set-Cookie header values into HTTPCookie records and decides which cookies a URL carries.
 * parseSetCookie starts from the request host and folder path and lets the attributes override
 * them. It then refuses a domain the host lies outside of, or a public suffix the host is not
 * itself. matchesURL checks expiry, Secure, domain and path, and cookieHeaderValue joins the
 * chosen cookies into one header value.
 */
#include "http/http_cookie.h"

#include "core/ascii_text.h"
#include "http/curl_library.h"
#include "http/header_text.h"
#include "http/http_url.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

namespace strido {

namespace {

// The folder part of a request path: what a cookie without a Path attribute is scoped to.
std::string defaultPath(const std::string& requestPath) {
    // Example: "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or relative path gives "/".
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    const auto lastSlash = requestPath.rfind('/');
    return lastSlash == 0 ? "/" : requestPath.substr(0, lastSlash);
}

bool isIPAddress(const std::string& host) {
    std::array<unsigned char, sizeof(in6_addr)> address{};
    // A bracketed host like "[::1]" is checked as IPv6 without its brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address.data()) == 1;
    }
    return inet_pton(AF_INET, host.c_str(), address.data()) == 1 || inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

// "com" or "co.uk": a name under which unrelated parties register, so no cookie may cover it. Names
// under a top-level domain the list does not know count as such too.
bool isPublicSuffix(const std::string& domain) {
    // Loaded once per process: the newest list libpsl finds, else its built-in one.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    // Without a list no name can be told safe.
    return list == nullptr || psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

// An address matches only itself: "0.0.1" is no domain that 127.0.0.1 or 10.0.0.1 belong to.
bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (isIPAddress(host) || isIPAddress(domain)) return false;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // The prefix must end at a slash: "/docs" covers "/docs/a" but not "/docsets". The request
    // path is longer than the cookie path here, so the index is in range.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

void applyAttribute(HTTPCookie& cookie, const std::string& name, const std::string& value,
                    std::optional<std::int64_t>& maxAge, const std::string& requestPath) {
    const auto key = HeaderText::lowerCase(name);
    if (key == "expires") {
        // An unparsable date (getdate gives -1) or an unusable libcurl leaves the expiry alone. An
        // Expires that comes after a valid Max-Age is ignored.
        const auto when = curl().usable() ? curl().getdate(value.c_str(), nullptr) : -1;
        if (when != -1 && !maxAge) cookie.expiresDate = when;
    } else if (key == "max-age") {
        std::int64_t seconds = 0;
        const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // Only a whole base-10 integer counts, so "60s" is dropped; a later valid Max-Age replaces
        // an earlier one.
        if (status == std::errc{} && end == value.data() + value.size()) maxAge = seconds;
    } else if (key == "domain") {
        auto domain = HeaderText::lowerCase(value);
        // ".example.com" becomes "example.com"; a value of "" or "." leaves the cookie host-only.
        if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
        if (!domain.empty()) {
            cookie.domain = domain;
            cookie.hostOnly = false;
        }
    } else if (key == "path") {
        // A path not starting with "/", an empty one included, falls back to the request's folder.
        cookie.path = !value.empty() && value[0] == '/' ? value : defaultPath(requestPath);
    } else if (key == "secure") {
        cookie.secure = true;
    } else if (key == "httponly") {
        cookie.httpOnly = true;
    }
}

}  // namespace

std::optional<HTTPCookie> HTTPCookie::parseSetCookie(const std::string& headerValue, const std::string& requestURL) {
    const auto url = HTTPURL::parse(requestURL);
    if (!url) return std::nullopt;
    const auto parts = AsciiText::split(headerValue, ';');
    // The first part is the name=value pair; without "=" the header is no cookie.
    const auto equals = parts[0].find('=');
    if (equals == std::string::npos) return std::nullopt;

    HTTPCookie cookie;
    cookie.name = HeaderText::trim(parts[0].substr(0, equals));
    cookie.value = HeaderText::trim(parts[0].substr(equals + 1));
    if (cookie.name.empty()) return std::nullopt;
    cookie.domain = url->host;
    cookie.path = defaultPath(url->path);

    std::optional<std::int64_t> maxAge;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto attributeEquals = parts[i].find('=');
        // A bare attribute such as "Secure" has no "=": the whole part is its name, and its value
        // is empty.
        const auto name = HeaderText::trim(parts[i].substr(0, attributeEquals));
        const auto value = attributeEquals == std::string::npos
                               ? std::string{}
                               : HeaderText::trim(parts[i].substr(attributeEquals + 1));
        applyAttribute(cookie, name, value, maxAge, url->path);
    }
    // Max-Age wins over Expires. Max-Age=3600 at time T gives T+3600; zero or below gives 0, which
    // is already expired, so the store removes its twin.
    if (maxAge) cookie.expiresDate = *maxAge <= 0 ? 0 : static_cast<std::int64_t>(std::time(nullptr)) + *maxAge;
    if (!cookie.hostOnly) {
        // A server may not set cookies for a domain it does not belong to,
        if (!domainMatches(url->host, cookie.domain)) return std::nullopt;
        // nor for a public suffix, unless the suffix is its own name: then the cookie is its host's alone.
        if (isPublicSuffix(cookie.domain)) {
            // Example: "shop.co.uk" setting Domain=co.uk is refused, while "co.uk" itself keeps it
            // as a host-only cookie.
            if (cookie.domain != url->host) return std::nullopt;
            cookie.hostOnly = true;
        }
    }
    return cookie;
}

std::vector<HTTPCookie> HTTPCookie::parseSetCookies(const std::vector<std::string>& headerValues,
                                                    const std::string& requestURL) {
    std::vector<HTTPCookie> cookies;
    for (const auto& value : headerValues) {
        if (auto cookie = parseSetCookie(value, requestURL)) cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

bool HTTPCookie::matchesURL(const std::string& url, std::int64_t nowSeconds) const {
    const auto parts = HTTPURL::parse(url);
    if (!parts || isExpired(nowSeconds)) return false;
    if (secure && parts->scheme != "https") return false;
    const bool domainOK = hostOnly ? parts->host == domain : domainMatches(parts->host, domain);
    return domainOK && pathMatches(parts->path, path);
}

std::string cookieHeaderValue(const std::vector<HTTPCookie>& cookies) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty()) header += "; ";
        // Names and values go out as stored, unquoted; an empty list gives an empty string.
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

}  // namespace strido
