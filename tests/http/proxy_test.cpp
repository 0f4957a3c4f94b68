#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strido::test {
namespace {

TEST(ProxyTest, EnvironmentProxyCarriesPlainRequests) {
    RawHTTPServer proxy([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"); });
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    auto request = HTTPRequest::requestWithURL("http://watch-service.invalid/app/checkPcClientVersion?version=1");
    request->startSynchronous();
    ::unsetenv("http_proxy");

    ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
    EXPECT_EQ(request->responseString(), "proxied");
    ASSERT_EQ(proxy.requests().size(), 1U);
    EXPECT_EQ(ParsedRequest::parse(proxy.requests()[0]).requestLine,
              "GET http://watch-service.invalid/app/checkPcClientVersion?version=1 HTTP/1.1");
}

}  // namespace
}  // namespace strido::test
