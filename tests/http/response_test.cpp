/*
 * Runs HTTPRequest against scripted raw servers to check what a finished response exposes and how
 * failures are reported: charset decoding of responseString, gzip inflation, the status line and
 * merged headers, unanswered authentication challenges, unusable URLs and refused connections.
 * Failures are seen both through the request's error and through a RecordingDelegate that counts
 * finish and failure callbacks. The tests also check that whatever was received stays readable
 * after a failure.
 */
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace strido::test {
namespace {

struct CharsetCase {
    const char* name;
    const char* contentTypeHeader;
    const char* expectedEncoding;
    const char* expectedText;
};

// How the charset is read from the head is in the head's own table; this is the decoding.
TEST(ResponseTextTest, BodyIsDecodedWithTheAnnouncedCharsetOrLatin1) {
    // Every row sends these same three bytes; only the announced charset changes the text they
    // become.
    const std::string utf8Body = "h\xc3\xa9";
    // Without a charset, and with windows-1252, each of the two bytes after 'h' is taken as a
    // character of its own and comes back as two UTF-8 bytes, so three input bytes give five bytes
    // of text; utf-8 passes them through unchanged.
    const CharsetCase cases[] = {
        {"no charset decodes as ISO-8859-1", "Content-Type: text/plain\r\n", "ISO-8859-1", "h\xc3\x83\xc2\xa9"},
        {"charset utf-8", "Content-Type: application/json; charset=utf-8\r\n", "utf-8", "h\xc3\xa9"},
        {"charset windows-1252", "Content-Type: text/plain; charset=windows-1252\r\n", "windows-1252",
         "h\xc3\x83\xc2\xa9"},
    };
    for (const auto& row : cases) {
        // A fresh server per row answers the same body with that row's Content-Type.
        RawHTTPServer server(
            [&](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", row.contentTypeHeader, utf8Body); });
        auto request = HTTPRequest::requestWithURL(server.url("/text"));
        request->startSynchronous();
        ASSERT_FALSE(request->error()) << row.name;
        EXPECT_EQ(request->responseEncoding(), row.expectedEncoding) << row.name;
        EXPECT_EQ(request->responseString(), row.expectedText) << row.name;
    }
}

TEST(ResponseTextTest, GzipEncodedBodyIsInflatedForTheText) {
    const std::string json(5000, 'x');
    const auto compressed = gzipped("{\"gid\":\"" + json + "\"}");
    RawHTTPServer server([&](const std::string&) {
        return answerWithLength("HTTP/1.1 200 OK", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n", compressed);
    });
    auto request = HTTPRequest::requestWithURL(server.url("/json"));
    request->startSynchronous();
    ASSERT_FALSE(request->error());
    // rawResponseData keeps the compressed bytes as they arrived; only responseString inflates
    // them.
    EXPECT_EQ(request->rawResponseData().size(), compressed.size());
    EXPECT_EQ(request->responseString(), "{\"gid\":\"" + json + "\"}");
}

TEST(ResponseTextTest, StatusLineHeadersAndAnyStatusFinish) {
    RawHTTPServer server([](const std::string&) {
        return answerWithLength("HTTP/1.1 418 I'm a teapot", "X-Tea: green\r\nx-tea: black\r\nContent-Type: text/plain\r\n",
                      "short and stout");
    });
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/pot"));
    request->setDelegate(&delegate);
    request->startSynchronous();
    // An unusual 4xx status still counts as a finished request, not a failure.
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(request->responseStatusCode(), 418);
    EXPECT_EQ(request->responseStatusMessage(), "HTTP/1.1 418 I'm a teapot");
    // The header lookup ignores case, and the two X-Tea lines arrive joined with ", ".
    EXPECT_EQ(request->responseHeaders().at("x-TEA"), "green, black");
    EXPECT_EQ(request->responseString(), "short and stout");
}

struct ChallengeCase {
    const char* name;
    const char* statusLine;
    const char* headers;
    long expectedCode;
    const char* expectedText;
};

TEST(AuthenticationTest, UnansweredChallengesFailWithTheirCodes) {
    // Code 3 goes with a challenge whose scheme is recognised (Basic, Digest) but goes unanswered;
    // code 7 goes with a missing or unknown scheme, for both 401 and 407.
    const ChallengeCase cases[] = {
        {"401 with a Basic challenge", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"watch\"\r\n", 3,
         "Authentication needed"},
        {"401 without challenge", "HTTP/1.1 401 Unauthorized", "", 7,
         "Failed to get authentication object from response headers"},
        {"401 with an unknown scheme", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Bogus x=1\r\n", 7,
         "Failed to get authentication object from response headers"},
        {"407 with a Digest challenge", "HTTP/1.1 407 Proxy Authentication Required",
         "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n\"\r\n", 3, "Authentication needed"},
        {"407 without challenge", "HTTP/1.1 407 Proxy Authentication Required", "", 7,
         "Failed to get authentication object from response headers"},
    };
    for (const auto& row : cases) {
        RawHTTPServer server([&](const std::string&) { return answerWithLength(row.statusLine, row.headers, "denied"); });
        RecordingDelegate delegate;
        auto request = HTTPRequest::requestWithURL(server.url("/login"));
        request->setDelegate(&delegate);
        request->startSynchronous();
        EXPECT_EQ(delegate.finished, 0) << row.name;
        EXPECT_EQ(delegate.failed, 1) << row.name;
        ASSERT_TRUE(request->error()) << row.name;
        EXPECT_EQ(request->error()->code, row.expectedCode) << row.name;
        EXPECT_EQ(request->error()->localizedDescription(), row.expectedText) << row.name;
        // What was received stays readable in the failure callback.
        EXPECT_EQ(request->responseStatusCode(), std::atoi(row.statusLine + 9)) << row.name;
        EXPECT_EQ(request->responseString(), "denied") << row.name;
    }
}

TEST(RequestFailureTest, UnformableURLFailsWithCodeFive) {
    // Empty, unparsable, non-http-scheme and host-less URLs all fail with the same code.
    for (const std::string url : {"", "not a url", "ftp://127.0.0.1/file", "http://"}) {
        RecordingDelegate delegate;
        auto request = HTTPRequest::requestWithURL(url);
        request->setDelegate(&delegate);
        // requestWithURL keeps no URL it cannot use, already before start.
        EXPECT_TRUE(request->url().empty()) << url;
        request->startSynchronous();
        ASSERT_EQ(delegate.failed, 1) << url;
        EXPECT_EQ(request->error()->code, 5) << url;
        EXPECT_EQ(request->error()->localizedDescription(), "Unable to create request (bad url?)");
    }
}

TEST(RequestFailureTest, RefusedConnectionFailsWithCodeOne) {
    // A port that was just free and has nobody listening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address asks the kernel for a free port; getsockname reads back the
    // chosen port, and closing the socket leaves nobody listening on it.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);

    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    request->setDelegate(&delegate);
    request->startSynchronous();
    EXPECT_EQ(delegate.failed, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 1);
    EXPECT_EQ(request->error()->localizedDescription(), "A connection failure occurred");
    // No response arrived, so the status stays 0.
    EXPECT_EQ(request->responseStatusCode(), 0);
}

}  // namespace
}  // namespace strido::test
