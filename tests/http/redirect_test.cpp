/*
 * Drives HTTPRequest against a scripted raw server to check how redirects are followed: which
 * method, body, headers and cookies reach the target for each status, how many hops are allowed,
 * and that following can be switched off or can cross to another server. Each test reads the raw
 * requests the server recorded and parses them with ParsedRequest to see exactly what went out on
 * each hop. The shared cookie store is emptied around every test, because each redirect puts a
 * cookie there that would otherwise carry into later tests.
 */
#include "http/http_cookie_store.h"
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

namespace strido::test {
namespace {

std::string pathOf(const std::string& request) {
    const auto start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// /redirect/<status> answers with that status towards /target; /loop/<n> redirects to /loop/<n+1>
// for ever; /chain/<n> redirects n more times and then lands.
std::string redirectingAnswer(const std::string& request) {
    const auto path = pathOf(request);
    std::string location;
    // Status for the /loop and /chain hops; the /redirect branch replaces it with the number taken
    // from the path.
    std::string status = "302 Found";
    if (path.rfind("/redirect/", 0) == 0) {
        // substr(10) skips "/redirect/", so "/redirect/307" answers "307 Moved" towards /target.
        status = path.substr(10) + " Moved";
        location = "/target";
    } else if (path.rfind("/loop/", 0) == 0) {
        // /loop/0 sends to /loop/1, /loop/1 to /loop/2 and so on, so only the client's redirect
        // limit ends it.
        location = "/loop/" + std::to_string(std::stoi(path.substr(6)) + 1);
    } else if (path.rfind("/chain/", 0) == 0 && std::stoi(path.substr(7)) > 0) {
        // The Location is a bare number that the client must resolve against /chain/<n>: from
        // /chain/5 it gets "4", which resolves to /chain/4, and /chain/0 matches no branch and
        // lands.
        location = std::to_string(std::stoi(path.substr(7)) - 1);  // relative to /chain/ on purpose
    }
    // No location means no redirect branch matched, as for /target or /chain/0, so the server
    // lands with a 200.
    if (location.empty()) return "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded";
    // Every redirect also sets hop=1 for the whole host, so the tests can see a cookie from the
    // store reach the next hop.
    return "HTTP/1.1 " + status + "\r\nLocation: " + location +
           "\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: 5\r\n\r\nmoved";
}

class RedirectTest : public ::testing::Test {
protected:
    RedirectTest() { HTTPCookieStore::shared().deleteAllCookies(); }
    ~RedirectTest() override { HTTPCookieStore::shared().deleteAllCookies(); }

    // A POST with a body, the caller's own headers and a cookie of its own.
    static std::shared_ptr<HTTPRequest> postWithEverything(const std::string& url) {
        auto request = HTTPRequest::requestWithURL(url);
        request->setRequestMethod("POST");
        request->addRequestHeader("Content-Type", "text/json");
        request->addRequestHeader("X-Custom", "kept?");
        request->addRequestHeader("Accept", "application/json");
        request->addRequestHeader("User-Agent", "agent/1");
        request->appendPostData(std::string_view("{\"k\":1}"));
        // A cookie given to the request itself rather than stored, so a test can tell the caller's
        // cookies from stored ones on each hop.
        HTTPCookie own;
        own.name = "own";
        own.value = "1";
        own.domain = "127.0.0.1";
        request->setRequestCookies({own});
        return request;
    }

    RawHTTPServer server{redirectingAnswer};
};

TEST_F(RedirectTest, SeeOtherStylesBecomeGetWithoutBodyOrHeaders) {
    // Each status gets its own server and a clean store, so the requests and cookies of one pass
    // do not show up in the next.
    for (const std::string status : {"301", "302", "303"}) {
        HTTPCookieStore::shared().deleteAllCookies();
        RawHTTPServer local(redirectingAnswer);
        auto request = postWithEverything(local.url("/redirect/" + status));
        request->startSynchronous();

        ASSERT_FALSE(request->error()) << status;
        const auto requests = local.requests();
        // Exactly two requests: the original POST and one GET to /target.
        ASSERT_EQ(requests.size(), 2U) << status;
        const auto first = ParsedRequest::parse(requests[0]);
        EXPECT_EQ(*first.header("Cookie"), "own=1") << status;
        const auto target = ParsedRequest::parse(requests[1]);
        EXPECT_EQ(target.requestLine, "GET /target HTTP/1.1") << status;
        EXPECT_TRUE(target.body.empty()) << status;
        EXPECT_EQ(target.header("Content-Length"), nullptr) << status;
        EXPECT_EQ(target.header("Content-Type"), nullptr) << status;
        EXPECT_EQ(target.header("X-Custom"), nullptr) << status;
        // Accept and User-Agent survive the switch to GET, while the headers that describe the
        // body, and the caller's custom header, are dropped.
        EXPECT_EQ(*target.header("Accept"), "application/json") << status;
        EXPECT_EQ(*target.header("User-Agent"), "agent/1") << status;
        // The caller's cookies stay behind; the one the redirect set comes from the store.
        EXPECT_EQ(*target.header("Cookie"), "hop=1") << status;
        EXPECT_EQ(request->responseStatusCode(), 200);
        EXPECT_EQ(request->responseString(), "landed");
        // url() reports where the request ended up after redirection, not the URL it was built
        // with.
        EXPECT_EQ(request->url(), local.url("/target"));
        EXPECT_EQ(request->redirectCount(), 1);
    }
}

TEST_F(RedirectTest, TemporaryRedirectKeepsMethodBodyAndHeaders) {
    auto request = postWithEverything(server.url("/redirect/307"));
    // With cookie persistence off, the hop cookie from the store is not added, and the target
    // shows no Cookie header at all.
    request->setUseCookiePersistence(false);
    request->startSynchronous();
    ASSERT_FALSE(request->error());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    const auto target = ParsedRequest::parse(requests[1]);
    EXPECT_EQ(target.requestLine, "POST /target HTTP/1.1");
    EXPECT_EQ(target.body, "{\"k\":1}");
    // 7 is the byte length of the body {"k":1}.
    EXPECT_EQ(*target.header("Content-Length"), "7");
    EXPECT_EQ(*target.header("Content-Type"), "text/json");
    EXPECT_EQ(*target.header("X-Custom"), "kept?");
    EXPECT_EQ(target.header("Cookie"), nullptr);
}

TEST_F(RedirectTest, FiveRedirectsLandAndTheSixthFails) {
    auto chain = HTTPRequest::requestWithURL(server.url("/chain/5"));
    chain->startSynchronous();
    EXPECT_FALSE(chain->error());
    // /chain/5 redirects five times (5, 4, 3, 2, 1, then 0 lands), which is still within the
    // limit.
    EXPECT_EQ(chain->redirectCount(), 5);
    EXPECT_EQ(chain->responseString(), "landed");

    RawHTTPServer loopServer(redirectingAnswer);
    RecordingDelegate delegate;
    auto loop = HTTPRequest::requestWithURL(loopServer.url("/loop/0"));
    loop->setDelegate(&delegate);
    loop->startSynchronous();
    // The failure reaches the delegate once, and the finish callback never runs.
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(delegate.finished, 0);
    ASSERT_TRUE(loop->error());
    EXPECT_EQ(loop->error()->code, 9);
    EXPECT_EQ(loop->error()->localizedDescription(), "The request failed because it redirected too many times");
    // Six requests reached the server, /loop/0 to /loop/5; the sixth redirect is refused without
    // being requested.
    EXPECT_EQ(loopServer.requests().size(), 6U);
}

TEST_F(RedirectTest, RedirectsAreNotFollowedWhenSwitchedOff) {
    auto request = HTTPRequest::requestWithURL(server.url("/redirect/302"));
    request->setShouldRedirect(false);
    request->startSynchronous();
    EXPECT_FALSE(request->error());
    // With following off, the 302 and its body are the result, not an error.
    EXPECT_EQ(request->responseStatusCode(), 302);
    EXPECT_EQ(request->responseString(), "moved");
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(RedirectTest, AbsoluteLocationToAnotherServer) {
    RawHTTPServer elsewhere(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nfar"); });
    // The origin sends an absolute URL on the other server's port, so the client must switch
    // servers rather than resolve against the origin.
    RawHTTPServer origin([&](const std::string&) {
        return "HTTP/1.1 301 Moved\r\nLocation: " + elsewhere.url("/there") + "\r\nContent-Length: 0\r\n\r\n";
    });
    auto request = HTTPRequest::requestWithURL(origin.url("/here"));
    request->startSynchronous();
    EXPECT_FALSE(request->error());
    EXPECT_EQ(request->responseString(), "far");
    EXPECT_EQ(elsewhere.requests().size(), 1U);
}

}  // namespace
}  // namespace strido::test
