/*
 * Checks cookie handling from parsing to sending. HTTPCookie::parseSetCookie turns a Set-Cookie
 * header and the URL that set it into a cookie, or rejects it. matchesURL decides whether a cookie
 * belongs on a request, and HTTPCookieStore keeps, replaces and drops cookies. The later tests run
 * HTTPRequest against a RawHTTPServer and read back the Cookie header it received, covering the
 * shared store, persistence switched off, and cookies handed to a request by hand. The shared
 * store is emptied around each of those tests so cookies never pass from one test to the next.
 */
#include "http/http_cookie.h"
#include "http/http_cookie_store.h"
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <ctime>

namespace strido::test {
namespace {

// Wall-clock seconds, the scale expiresDate uses and the time argument that isExpired and
// matchesURL take.
std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

TEST(HTTPCookieTest, SetCookieAttributesAreParsed) {
    // Whitespace around name and value is trimmed, and the value keeps everything after the first
    // '='. The Domain loses its leading dot and is lowercased, which gives name "session", value
    // "abc=def" and domain "example.com".
    const auto cookie = HTTPCookie::parseSetCookie(
        " session = abc=def ; Domain=.Example.com; Path=/api; Secure; HttpOnly; Max-Age=3600",
        "https://www.example.com/login");
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->name, "session");
    EXPECT_EQ(cookie->value, "abc=def");
    EXPECT_EQ(cookie->domain, "example.com");
    // A Domain attribute makes the cookie apply below its domain too, so hostOnly is false.
    EXPECT_FALSE(cookie->hostOnly);
    EXPECT_EQ(cookie->path, "/api");
    EXPECT_TRUE(cookie->secure);
    EXPECT_TRUE(cookie->httpOnly);
    // Max-Age=3600 becomes an absolute time of now plus 3600 s; the 60 s tolerance absorbs the
    // time between parsing and this check.
    ASSERT_TRUE(cookie->expiresDate);
    EXPECT_NEAR(static_cast<double>(*cookie->expiresDate), static_cast<double>(nowSeconds() + 3600), 60.0);
}

TEST(HTTPCookieTest, DefaultsAndRejections) {
    // Without Domain the cookie is host-only on the setting host. Without Path it defaults to the
    // setting URL's path up to its last slash, so "/dir/page" gives "/dir". With neither Max-Age
    // nor Expires, expiresDate stays empty.
    const auto plain = HTTPCookie::parseSetCookie("a=1", "http://host.test/dir/page");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->domain, "host.test");
    EXPECT_TRUE(plain->hostOnly);
    EXPECT_EQ(plain->path, "/dir");
    EXPECT_FALSE(plain->expiresDate);

    // An Expires date in the past still parses; the cookie is then reported as expired.
    const auto dated = HTTPCookie::parseSetCookie("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://host.test/");
    ASSERT_TRUE(dated);
    EXPECT_TRUE(dated->isExpired(nowSeconds()));

    // Rejected: a pair without '=', an empty name, a Domain the setting host is not inside, and
    // "st.test", which is a string suffix of "host.test" but does not start at a label boundary.
    EXPECT_FALSE(HTTPCookie::parseSetCookie("novalue", "http://host.test/"));
    EXPECT_FALSE(HTTPCookie::parseSetCookie("=1", "http://host.test/"));
    EXPECT_FALSE(HTTPCookie::parseSetCookie("a=1; Domain=other.test", "http://host.test/"));
    EXPECT_FALSE(HTTPCookie::parseSetCookie("a=1; Domain=st.test", "http://host.test/"));
}

TEST(HTTPCookieTest, MatchingFollowsDomainPathSecureAndExpiry) {
    // A domain cookie limited to /api, and a host-only Secure cookie set over https.
    const auto domainCookie = *HTTPCookie::parseSetCookie("d=1; Domain=example.com; Path=/api", "http://example.com/");
    const auto secureCookie = *HTTPCookie::parseSetCookie("s=1; Secure", "https://example.com/");
    const struct {
        const HTTPCookie& cookie;
        const char* url;
        bool matches;
    } cases[] = {
        {domainCookie, "http://example.com/api", true},     {domainCookie, "http://sub.example.com/api/x", true},
        {domainCookie, "http://badexample.com/api", false}, {domainCookie, "http://example.com/apix", false},
        {domainCookie, "http://example.com/", false},       {secureCookie, "https://example.com/", true},
        {secureCookie, "http://example.com/", false},       {secureCookie, "https://sub.example.com/", false},
    };
    // "badexample.com" fails because the domain must begin at a dot. "/apix" fails because the
    // path must match whole segments, and "/" lies outside "/api". The Secure cookie needs https
    // and, being host-only, is not sent to sub.example.com.
    for (const auto& row : cases) EXPECT_EQ(row.cookie.matchesURL(row.url, nowSeconds()), row.matches) << row.url;
}

// A cookie with a Domain attribute set by one host, and whether a request to another host carries it.
TEST(HTTPCookieTest, DomainCookiesStayOffPublicSuffixesAndOtherAddresses) {
    const struct {
        const char* settingHost;
        const char* domain;
        const char* requestHost;
        bool sent;
    } cases[] = {
        {"account.example.com", "com", "other.com", false},
        {"account.example.com", "com", "account.example.com", false},
        {"account.example.com", "example.com", "other.example.com", true},
        {"account.example.com", ".Example.COM", "example.com", true},
        {"shop.example.co.uk", "co.uk", "other.co.uk", false},
        {"shop.example.co.uk", "example.co.uk", "www.example.co.uk", true},
        {"user.github.io", "github.io", "other.github.io", false},
        {"localhost", "localhost", "localhost", true},
        {"localhost", "localhost", "sub.localhost", false},
        {"127.0.0.1", "0.0.1", "10.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", "10.127.0.0.1", false},
        {"[::1]", "[::1]", "[::1]", true},
        {"[::1]", "1]", "[0::1]", false},
    };
    // Each row parses a Domain cookie as set by settingHost, and a rejected parse counts as not
    // sent. Rows with a public suffix such as "com" or "co.uk", or with a Domain that is only a
    // string suffix of an IP address, therefore expect false. Loopback names and addresses match
    // only themselves, never a longer name or address that ends with them.
    for (const auto& row : cases) {
        const auto cookie = HTTPCookie::parseSetCookie(std::string("a=1; Domain=") + row.domain,
                                                       std::string("http://") + row.settingHost + "/");
        const bool sent = cookie && cookie->matchesURL(std::string("http://") + row.requestHost + "/", nowSeconds());
        EXPECT_EQ(sent, row.sent) << row.settingHost << " / Domain=" << row.domain << " / " << row.requestHost;
    }
}

TEST(HTTPCookieStoreTest, StoredCookiesAreReplacedAndExpiredOnesRemoved) {
    HTTPCookieStore store;
    store.setCookies(HTTPCookie::parseSetCookies({"a=1; Path=/", "b=2; Path=/"}, "http://host.test/"));
    // The second batch replaces a=1 with a=3 under the same name and path, and Max-Age=0 removes
    // b, so only a=3 is returned.
    store.setCookies(HTTPCookie::parseSetCookies({"a=3; Path=/", "b=x; Path=/; Max-Age=0"}, "http://host.test/"));
    const auto cookies = store.cookiesForURL("http://host.test/page");
    ASSERT_EQ(cookies.size(), 1U);
    EXPECT_EQ(cookies[0].value, "3");
    // Host-only cookies of host.test are not returned for another host.
    EXPECT_TRUE(store.cookiesForURL("http://elsewhere.test/").empty());
}

class CookieExchangeTest : public ::testing::Test {
protected:
    // The shared store outlives each test, so it is emptied both before and after.
    CookieExchangeTest() { HTTPCookieStore::shared().deleteAllCookies(); }
    ~CookieExchangeTest() override { HTTPCookieStore::shared().deleteAllCookies(); }

    // Only a request line starting with "GET /login" gets Set-Cookie headers. There are two valid
    // cookies and a third without '=', which is rejected, so two response cookies are reported.
    RawHTTPServer server{[](const std::string& request) {
        const bool login = request.rfind("GET /login", 0) == 0;
        const std::string cookies =
            login ? "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/\r\nSet-Cookie: broken\r\n" : "";
        return "HTTP/1.1 200 OK\r\n" + cookies + "Content-Length: 0\r\n\r\n";
    }};

    // Parses the most recent raw request the server captured, so at least one request must have
    // been sent.
    ParsedRequest lastRequest() const { return ParsedRequest::parse(server.requests().back()); }
};

TEST_F(CookieExchangeTest, ResponseCookiesAreStoredAndSentBackAfterOwnCookies) {
    auto login = HTTPRequest::requestWithURL(server.url("/login"));
    login->startSynchronous();
    // Response cookies keep header order and, with persistence left on, also enter the shared
    // store.
    ASSERT_EQ(login->responseCookies().size(), 2U);
    EXPECT_EQ(login->responseCookies()[0].name, "a");
    EXPECT_EQ(login->responseCookies()[1].value, "2");

    auto next = HTTPRequest::requestWithURL(server.url("/next"));
    HTTPCookie own;
    own.name = "x";
    own.value = "9";
    own.domain = "127.0.0.1";
    next->setRequestCookies({own});
    next->startSynchronous();
    const auto sent = lastRequest();
    ASSERT_NE(sent.header("Cookie"), nullptr);
    // Explicit cookies come first, then the stored a and b, all joined with "; " into one Cookie
    // header.
    EXPECT_EQ(*sent.header("Cookie"), "x=9; a=1; b=2");
    EXPECT_EQ(sent.headerCount("Cookie"), 1);
}

TEST_F(CookieExchangeTest, WithoutPersistenceNothingIsStoredOrAdded) {
    auto login = HTTPRequest::requestWithURL(server.url("/login"));
    // With persistence off, response cookies are still parsed and reported but are not put in the
    // store.
    login->setUseCookiePersistence(false);
    login->startSynchronous();
    EXPECT_EQ(login->responseCookies().size(), 2U);
    EXPECT_TRUE(HTTPCookieStore::shared().allCookies().empty());

    // A cookie placed in the store directly must still stay off a request with persistence off, so
    // only the explicit b=2 is sent.
    HTTPCookieStore::shared().setCookies(HTTPCookie::parseSetCookies({"stored=1; Path=/"}, server.url("/")));
    auto upload = HTTPRequest::requestWithURL(server.url("/upload"));
    upload->setUseCookiePersistence(false);
    upload->setRequestCookies(std::vector<HTTPCookie>{login->responseCookies().back()});
    upload->startSynchronous();
    ASSERT_NE(lastRequest().header("Cookie"), nullptr);
    EXPECT_EQ(*lastRequest().header("Cookie"), "b=2");
}

// The session cookie of an account server handed to a request for another address: it goes only where
// the cookie store itself would send it.
TEST_F(CookieExchangeTest, ExplicitCookiesGoOnlyWhereTheStoreWouldSendThem) {
    const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
    const std::string byAddress = "http://127.0.0.1:" + port;
    const std::string byName = "http://localhost:" + port;
    // Parses a header as if set by setBy and flags a rejection. A rejected header yields an empty
    // default cookie so the table can still be built.
    const auto cookie = [](const std::string& header, const std::string& setBy) {
        auto parsed = HTTPCookie::parseSetCookie(header, setBy);
        EXPECT_TRUE(parsed) << header;
        return parsed.value_or(HTTPCookie{});
    };
    // A hand-made cookie with no domain; its row expects it to go nowhere.
    HTTPCookie withoutDomain;
    withoutDomain.name = "sid";
    withoutDomain.value = "1";
    // A Domain attribute that covers the host's name and every name below it (loopback has no registrable
    // domain to set one from, so it is made here).
    HTTPCookie domainCookie = withoutDomain;
    domainCookie.domain = "localhost";
    domainCookie.hostOnly = false;
    // These cookies are set from URLs without a port yet are sent to byAddress with one, so the
    // port takes no part in matching. A cookie without Secure that was set over https still goes
    // over plain http.
    const struct {
        const char* name;
        HTTPCookie cookie;
        std::string uploadURL;
        bool sent;
    } rows[] = {
        {"host-only, same host", cookie("sid=1; Path=/", "https://127.0.0.1/api/account/validate"),
         byAddress + "/activity/uploadFile", true},
        {"host-only, the same machine by another name", cookie("sid=1; Path=/", "https://127.0.0.1/api/account/validate"),
         byName + "/activity/uploadFile", false},
        {"domain cookie, a host of its domain", domainCookie, byName + "/activity/uploadFile", true},
        {"domain cookie, a host outside its domain", domainCookie, byAddress + "/activity/uploadFile", false},
        {"Secure, over plain http", cookie("sid=1; Path=/; Secure", "https://127.0.0.1/api/account/validate"),
         byAddress + "/activity/uploadFile", false},
        {"default path of the validate, another path", cookie("sid=1", "https://127.0.0.1/api/account/validate"),
         byAddress + "/activity/uploadFile", false},
        {"default path of the validate, inside it", cookie("sid=1", "https://127.0.0.1/api/account/validate"),
         byAddress + "/api/account/other", true},
        {"expired", cookie("sid=1; Path=/; Max-Age=0", "https://127.0.0.1/"), byAddress + "/activity/uploadFile", false},
        {"made without a domain", withoutDomain, byAddress + "/activity/uploadFile", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Counting requests first shows that each row sends exactly one new request, so
        // lastRequest reads this row's request.
        const auto before = server.requests().size();
        auto upload = HTTPRequest::requestWithURL(row.uploadURL);
        // Persistence off keeps the shared store out, so only the row's cookie can appear.
        upload->setUseCookiePersistence(false);
        upload->setRequestCookies({row.cookie});
        upload->startSynchronous();
        ASSERT_FALSE(upload->error()) << upload->error()->localizedDescription();
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto request = lastRequest();
        const auto* header = request.header("Cookie");
        // When sent, the header holds exactly that one cookie; otherwise there must be no Cookie
        // header at all.
        if (row.sent) {
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(*header, "sid=1");
        } else {
            EXPECT_EQ(header, nullptr) << *header;
        }
    }
}

TEST_F(CookieExchangeTest, NoCookiesMeansNoCookieHeader) {
    auto request = HTTPRequest::requestWithURL(server.url("/plain"));
    // An empty explicit list with an empty store must leave out the Cookie header rather than send
    // an empty one.
    request->setRequestCookies({});
    request->startSynchronous();
    EXPECT_EQ(lastRequest().header("Cookie"), nullptr);
}

}  // namespace
}  // namespace strido::test
