#include "http/redirect_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace strido::test {
namespace {

using Verdict = RedirectPolicy::Verdict;

// The parts the request layer would parse from an address of the form scheme://host[:port]/path.
HTTPURL address(const std::string& url) {
    HTTPURL parts;
    const auto schemeEnd = url.find("://");
    parts.scheme = url.substr(0, schemeEnd);
    const auto hostStart = schemeEnd + 3;
    const auto pathStart = url.find('/', hostStart);
    const auto authority = url.substr(hostStart, pathStart - hostStart);
    const auto portStart = authority.rfind(':');
    parts.host = portStart == std::string::npos || authority.back() == ']' ? authority : authority.substr(0, portStart);
    parts.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    parts.url = url;
    return parts;
}

TEST(RedirectPolicyTest, EachRedirectIsJudgedByItsSchemesHostsCountAndCredentials) {
    const struct {
        const char* name;
        int status;
        int number;
        bool credentials;
        const char* from;
        const char* to;  // nullptr: the Location gave no address
        Verdict verdict;
        const char* reason;  // a part of it
    } rows[] = {
        {"https to https elsewhere", 302, 1, false, "https://a.example/x", "https://b.example/y", Verdict::Follow, ""},
        {"the fifth redirect", 301, 5, true, "https://a.example/x", "https://a.example/y", Verdict::Follow, ""},
        {"the sixth redirect", 301, 6, false, "https://a.example/x", "https://a.example/y", Verdict::TooManyRedirects,
         "redirected too many times"},
        {"too many comes before a bad target", 302, 6, false, "https://a.example/x", nullptr,
         Verdict::TooManyRedirects, "too many"},
        {"no address in the Location", 302, 1, false, "https://a.example/x", nullptr, Verdict::UnformedTarget,
         "Unable to create request (bad url?)"},
        {"https to http on this machine", 302, 1, false, "https://a.example/x", "http://127.0.0.1:8080/y",
         Verdict::LeavesEncryption, "Refused a redirect from https://a.example to http://127.0.0.1: it would leave"},
        {"https to http on the same host", 301, 1, false, "https://a.example/x", "http://a.example/x",
         Verdict::LeavesEncryption, "leave the encrypted connection"},
        {"loopback http to the network", 302, 1, false, "http://127.0.0.1:8080/x", "http://run.example/fw.bin",
         Verdict::PlainHTTPBeyondThisMachine, "plain http would cross the network unencrypted"},
        {"loopback http to loopback http", 302, 2, false, "http://127.0.0.1:8080/x", "http://localhost:9090/y",
         Verdict::Follow, ""},
        {"loopback http to [::1]", 303, 1, false, "http://127.0.0.1/x", "http://[::1]:8080/y", Verdict::Follow, ""},
        {"loopback http up to https", 302, 1, true, "http://127.0.0.1/x", "https://a.example/y", Verdict::Follow, ""},
        {"307 with credentials to another host", 307, 1, true, "https://a.example/login?k=1", "https://b.example/login",
         Verdict::CredentialsToAnotherHost,
         "Refused a redirect from https://a.example/login?k=1 to https://b.example/login: it would send the credentials"},
        {"307 with credentials to another port of the same host", 307, 1, true, "https://a.example:1/x",
         "https://a.example:2/y", Verdict::Follow, ""},
        {"307 without credentials to another host", 307, 1, false, "https://a.example/x", "https://b.example/y",
         Verdict::Follow, ""},
        {"302 with credentials to another host (the body is dropped)", 302, 1, true, "https://a.example/x",
         "https://b.example/y", Verdict::Follow, ""},
        {"the plain http rule comes before the credentials rule", 307, 1, true, "http://127.0.0.1/x",
         "http://run.example/y", Verdict::PlainHTTPBeyondThisMachine, "Refused a redirect from http://127.0.0.1 to"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RedirectPolicy::Hop hop;
        hop.status = row.status;
        hop.number = row.number;
        hop.carriesCredentials = row.credentials;
        hop.from = address(row.from);
        if (row.to != nullptr) hop.to = address(row.to);
        const auto decision = RedirectPolicy::judge(hop);
        EXPECT_EQ(decision.verdict, row.verdict) << decision.reason;
        EXPECT_EQ(decision.followed(), row.verdict == Verdict::Follow);
        if (row.verdict == Verdict::Follow) {
            EXPECT_EQ(decision.reason, "");
        } else {
            EXPECT_NE(decision.reason.find(row.reason), std::string::npos) << decision.reason;
        }
    }
}

// Messages about plain http name the server only: the path and query may carry what is nobody's business.
TEST(RedirectPolicyTest, PlainHTTPRefusalsNameTheServerAlone) {
    RedirectPolicy::Hop hop;
    hop.status = 302;
    hop.number = 1;
    hop.from = address("https://a.example/secret-from?token=1");
    hop.to = address("http://run.example/secret-to?token=2");
    const auto reason = RedirectPolicy::judge(hop).reason;
    EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("token"), std::string::npos) << reason;

    const auto start = RedirectPolicy::startRefusal(hop.to->url, hop.to);
    EXPECT_NE(start.find("Refused to send anything to http://run.example: plain http would cross"), std::string::npos)
        << start;
    EXPECT_EQ(start.find("secret"), std::string::npos) << start;
}

TEST(RedirectPolicyTest, AStartAddressIsRefusedOnlyWhenPlainHTTPWouldLeaveThisMachine) {
    const struct {
        const char* url;
        bool refused;
    } rows[] = {
        {"https://run.example/app", false}, {"http://127.0.0.1:8080/a", false}, {"http://localhost/a", false},
        {"http://[::1]/a", false},          {"http://run.example/app", true},   {"http://192.0.2.7/fw.bin", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(!RedirectPolicy::startRefusal(row.url, address(row.url)).empty(), row.refused) << row.url;
    }
    // An address that could not be parsed is named whole: there is no server to name.
    EXPECT_EQ(RedirectPolicy::startRefusal("ftp://x", std::nullopt).rfind("Refused to send anything to ftp://x: ", 0),
              0U);
}

TEST(RedirectPolicyTest, StatusesAndWhatARewrittenRequestKeeps) {
    for (const int status : {301, 302, 303, 307}) EXPECT_TRUE(RedirectPolicy::isRedirectStatus(status)) << status;
    for (const int status : {200, 300, 304, 305, 308, 0, -301}) {
        EXPECT_FALSE(RedirectPolicy::isRedirectStatus(status)) << status;
    }
    EXPECT_TRUE(RedirectPolicy::keepsMethodAndBody(307));
    for (const int status : {301, 302, 303}) EXPECT_FALSE(RedirectPolicy::keepsMethodAndBody(status)) << status;
    EXPECT_TRUE(RedirectPolicy::keepsHeaderWhenRewritten("User-Agent"));
    EXPECT_TRUE(RedirectPolicy::keepsHeaderWhenRewritten("Accept"));
    for (const char* name : {"Content-Type", "Cookie", "Authorization", "X-Custom"}) {
        EXPECT_FALSE(RedirectPolicy::keepsHeaderWhenRewritten(name)) << name;
    }
}

}  // namespace
}  // namespace strido::test
