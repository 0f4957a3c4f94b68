#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// One cookie: its name and value and the attributes of the Set-Cookie header it came from.
struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading dot
    std::string path = "/";
    bool hostOnly = true;  // no Domain attribute: only the exact host matches
    bool secure = false;
    bool httpOnly = false;
    // Seconds since the epoch; none for a session cookie.
    std::optional<std::int64_t> expiresDate;

    // Parses one Set-Cookie header value received for requestURL; none when it is not a cookie
    // this URL may set (no name, or a Domain the host does not belong to).
    static std::optional<HTTPCookie> parseSetCookie(const std::string& headerValue, const std::string& requestURL);
    // Parses every header value in order, skipping those that are not cookies.
    static std::vector<HTTPCookie> parseSetCookies(const std::vector<std::string>& headerValues,
                                                   const std::string& requestURL);

    // Whether a request to url should carry this cookie (domain, path, secure and expiry rules).
    bool matchesURL(const std::string& url, std::int64_t nowSeconds) const;
    bool isExpired(std::int64_t nowSeconds) const { return expiresDate && *expiresDate <= nowSeconds; }
};

// The "Cookie" header value: "name=value" pairs joined by "; " in list order.
std::string cookieHeaderValue(const std::vector<HTTPCookie>& cookies);

}  // namespace strido
