#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

namespace strido::test {
namespace {

// The environment's proxy, a loopback server that turns every tunnel down.
class ProxyTest : public ::testing::Test {
protected:
    ProxyTest() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) env_.unset(name);
        env_.set("http_proxy", proxy_.url(""));
        env_.set("https_proxy", proxy_.url(""));
    }

    RawHTTPServer proxy_{[](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); }};
    ScopedEnv env_;
};

TEST_F(ProxyTest, HttpsGoesThroughTheEnvironmentsProxyAsATunnel) {
    auto request = HTTPRequest::requestWithURL("https://watch-service.invalid/app/checkPcClientVersion?version=1");
    request->startSynchronous();

    // The proxy turned the tunnel down, so the request failed; what matters is that it was asked.
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, ConnectionFailureErrorType);
    ASSERT_EQ(proxy_.requests().size(), 1U);
    EXPECT_EQ(ParsedRequest::parse(proxy_.requests()[0]).requestLine, "CONNECT watch-service.invalid:443 HTTP/1.1");
}

TEST_F(ProxyTest, PlainHttpNeverReachesTheProxy) {
    // Beyond this machine it is refused before anything is sent; on this machine it goes direct.
    auto remote = HTTPRequest::requestWithURL("http://watch-service.invalid/app/checkPcClientVersion?version=1");
    remote->startSynchronous();
    ASSERT_TRUE(remote->error());
    EXPECT_EQ(remote->error()->code, PlainHTTPRefusedErrorType);

    RawHTTPServer local([](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", "direct"); });
    auto loopback = HTTPRequest::requestWithURL(local.url("/app"));
    loopback->startSynchronous();
    ASSERT_FALSE(loopback->error()) << loopback->error()->localizedDescription();
    EXPECT_EQ(loopback->responseString(), "direct");

    EXPECT_TRUE(proxy_.requests().empty()) << proxy_.requests()[0];
}

}  // namespace
}  // namespace strido::test
