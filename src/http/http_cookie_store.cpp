/*
 * Keeps one vector of cookies behind a mutex. setCookies merges parsed cookies in by name, domain
 * and path, and cookiesForURL filters them with HTTPCookie::matchesURL at the current time. Every
 * method takes the lock, and reads return copies.
 */
#include "http/http_cookie_store.h"

#include <algorithm>
#include <ctime>

namespace strido {

HTTPCookieStore& HTTPCookieStore::shared() {
    static HTTPCookieStore store;
    return store;
}

void HTTPCookieStore::setCookies(const std::vector<HTTPCookie>& cookies) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::lock_guard guard(mutex_);
    for (const auto& cookie : cookies) {
        // Identity is name, domain and path together; value, flags and expiry do not count.
        const auto twin = std::find_if(cookies_.begin(), cookies_.end(), [&](const HTTPCookie& stored) {
            return stored.name == cookie.name && stored.domain == cookie.domain && stored.path == cookie.path;
        });
        // An expired cookie is never added; with no twin it is simply dropped.
        if (cookie.isExpired(now)) {
            if (twin != cookies_.end()) cookies_.erase(twin);
        } else if (twin != cookies_.end()) {
            *twin = cookie;
        } else {
            // Replacing keeps a cookie's place, so the vector stays in first-stored order.
            cookies_.push_back(cookie);
        }
    }
}

std::vector<HTTPCookie> HTTPCookieStore::cookiesForURL(const std::string& url) const {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::lock_guard guard(mutex_);
    std::vector<HTTPCookie> matching;
    std::copy_if(cookies_.begin(), cookies_.end(), std::back_inserter(matching),
                 [&](const HTTPCookie& cookie) { return cookie.matchesURL(url, now); });
    return matching;
}

std::vector<HTTPCookie> HTTPCookieStore::allCookies() const {
    const std::lock_guard guard(mutex_);
    return cookies_;
}

void HTTPCookieStore::deleteAllCookies() {
    const std::lock_guard guard(mutex_);
    cookies_.clear();
}

}  // namespace strido
