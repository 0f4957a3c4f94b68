#pragma once

#include "http/http_cookie.h"

#include <mutex>
#include <string>
#include <vector>

namespace strido {

// The process-wide cookie store shared by every request that uses cookie persistence. Safe to use
// from the main thread and the network thread at once.
class HTTPCookieStore {
public:
    static HTTPCookieStore& shared();

    // Stores cookies, replacing any with the same name, domain and path; an expired cookie removes
    // its stored twin instead.
    void setCookies(const std::vector<HTTPCookie>& cookies);
    // The stored cookies a request to url carries, in the order they were first stored.
    std::vector<HTTPCookie> cookiesForURL(const std::string& url) const;
    std::vector<HTTPCookie> allCookies() const;
    void deleteAllCookies();

private:
    mutable std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
};

}  // namespace strido
