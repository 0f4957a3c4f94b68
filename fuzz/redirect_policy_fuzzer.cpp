// Redirects as a server (or anybody between) sends them: a status, how many came before, whether the
// request carries a password, the address redirected from and the Location header, resolved the way the
// request resolves it. Input: "STATUS NUMBER CREDENTIALS" on the first line, the address on the second,
// the Location on the third.
#include "http/http_url.h"
#include "http/redirect_policy.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using strido::HTTPURL;
using strido::RedirectPolicy;

// What no redirect may do, whatever it says.
void checkDecision(const RedirectPolicy::Hop& hop, const RedirectPolicy::Decision& decision) {
    if (!decision.followed()) {
        if (decision.reason.empty()) std::abort();
        // A refusal over plain http names the servers only, never a path or a query.
        const bool plain = decision.verdict == RedirectPolicy::Verdict::LeavesEncryption ||
                           decision.verdict == RedirectPolicy::Verdict::PlainHTTPBeyondThisMachine;
        if (plain && decision.reason.find('?') != std::string::npos) std::abort();
        return;
    }
    if (!decision.reason.empty() || hop.number > RedirectPolicy::kMaxRedirects || !hop.to) std::abort();
    const HTTPURL& to = *hop.to;
    if (to.scheme != "https" && (hop.from.scheme != "http" || !HTTPURL::isLoopbackHost(to.host))) std::abort();
    if (hop.status == 307 && hop.carriesCredentials && hop.from.host != to.host) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::string numbers, fromText, location;
    std::getline(text, numbers);
    std::getline(text, fromText);
    std::getline(text, location);
    RedirectPolicy::Hop hop;
    std::istringstream(numbers) >> hop.status >> hop.number >> hop.carriesCredentials;

    const auto from = HTTPURL::parse(fromText);
    if (RedirectPolicy::startRefusal(fromText, from).empty() != (from && from->keepsTrafficPrivate())) std::abort();
    if (!from) return 0;
    hop.from = *from;
    if (const auto target = HTTPURL::resolve(fromText, location)) hop.to = HTTPURL::parse(*target);
    checkDecision(hop, RedirectPolicy::judge(hop));
    (void)RedirectPolicy::isRedirectStatus(hop.status);
    (void)RedirectPolicy::keepsMethodAndBody(hop.status);
    (void)RedirectPolicy::keepsHeaderWhenRewritten(location);
    return 0;
}
