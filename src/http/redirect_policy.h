#pragma once

#include "http/http_url.h"

#include <optional>
#include <string>

namespace strido {

// Which addresses a request may go to, and which redirects it follows with what. Pure rules over
// addresses already parsed: nothing here transfers, resolves or reads anything, so each rule can be
// checked on its own.
//
// Plain http goes only to this machine; every other server is reached over https or not at all. A
// redirect never leaves https for http, a 307 (which keeps the body) never takes credentials to another
// host, and a request follows at most kMaxRedirects redirects.
class RedirectPolicy {
public:
    static constexpr int kMaxRedirects = 5;

    // Why a redirect is not followed; Follow when it is.
    enum class Verdict {
        Follow,
        TooManyRedirects,
        UnformedTarget,
        LeavesEncryption,
        PlainHTTPBeyondThisMachine,
        CredentialsToAnotherHost,
    };

    struct Decision {
        Verdict verdict = Verdict::Follow;
        // In words, naming the servers; empty when followed.
        std::string reason;

        bool followed() const { return verdict == Verdict::Follow; }
    };

    // One redirect to judge.
    struct Hop {
        int status = 0;
        // Counting this one: 1 for the request's first redirect.
        int number = 0;
        // Whether the request's body carries credentials (an account password).
        bool carriesCredentials = false;
        // The address that answered with the redirect.
        HTTPURL from;
        // Its Location resolved against from; none when that gave no http or https address.
        std::optional<HTTPURL> to;
    };

    static Decision judge(const Hop& hop);

    // Why nothing may be sent to the address a request starts with, or empty. `parsed` is none when
    // `url` is not an http or https address.
    static std::string startRefusal(const std::string& url, const std::optional<HTTPURL>& parsed);

    // Whether an answer with this status and a Location header is a redirect at all (308 is not).
    static bool isRedirectStatus(int status);
    // Whether the next request keeps the method, the body and the caller's headers (307); any other
    // redirect goes on as a GET without a body, keeping only the headers keepsHeaderWhenRewritten names.
    static bool keepsMethodAndBody(int status);
    static bool keepsHeaderWhenRewritten(const std::string& name);
};

}  // namespace strido
