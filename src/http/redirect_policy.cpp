/*
 * Applies the redirect rules as plain functions over parsed addresses. judge checks in order the
 * hop count, whether the target parsed, a move to plain http, then a 307 taking credentials to
 * another host; the first that applies gives the verdict and its message. startRefusal applies the
 * same plain-http rule to the first address.
 */
#include "http/redirect_policy.h"

namespace strido {

namespace {

constexpr const char* kPlainHTTPWouldCross =
    "plain http would cross the network unencrypted, and servers beyond this machine are reached over https only";

RedirectPolicy::Decision refuse(RedirectPolicy::Verdict verdict, std::string reason) {
    return {verdict, std::move(reason)};
}

}  // namespace

RedirectPolicy::Decision RedirectPolicy::judge(const Hop& hop) {
    // number counts this hop, so the sixth redirect (6 > 5) is refused and the fifth is followed.
    if (hop.number > kMaxRedirects) {
        return refuse(Verdict::TooManyRedirects, "The request failed because it redirected too many times");
    }
    if (!hop.to) return refuse(Verdict::UnformedTarget, "Unable to create request (bad url?)");
    const HTTPURL& from = hop.from;
    const HTTPURL& to = *hop.to;
    if (to.scheme == "http") {
        const std::string redirect = "Refused a redirect from " + from.origin() + " to " + to.origin();
        // Leaving https is refused even when the http target is this machine, which the next check
        // alone would let through.
        if (from.scheme == "https") {
            return refuse(Verdict::LeavesEncryption, redirect + ": it would leave the encrypted connection");
        }
        if (!to.keepsTrafficPrivate()) {
            return refuse(Verdict::PlainHTTPBeyondThisMachine, redirect + ": " + kPlainHTTPWouldCross);
        }
    }
    // A 307 sends the body again, as it is, to wherever it points.
    if (hop.status == 307 && hop.carriesCredentials && from.host != to.host) {
        return refuse(Verdict::CredentialsToAnotherHost, "Refused a redirect from " + from.url + " to " + to.url +
                                                             ": it would send the credentials to another host");
    }
    // The default Decision is Follow with an empty reason.
    return {};
}

std::string RedirectPolicy::startRefusal(const std::string& url, const std::optional<HTTPURL>& parsed) {
    if (parsed && parsed->keepsTrafficPrivate()) return {};
    // An address that did not parse has no origin, so it is named as given.
    return "Refused to send anything to " + (parsed ? parsed->origin() : url) + ": " + kPlainHTTPWouldCross;
}

bool RedirectPolicy::isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307;
}

bool RedirectPolicy::keepsMethodAndBody(int status) {
    return status == 307;
}

bool RedirectPolicy::keepsHeaderWhenRewritten(const std::string& name) {
    return name == "User-Agent" || name == "Accept";
}

}  // namespace strido
