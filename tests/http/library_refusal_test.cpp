#include "http/curl_library.h"
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>

namespace strido::test {
namespace {

std::string okAnswer(const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", "ok"); }

// The real library's table, and the one option the stand-in's setopt refuses. The tables live as long as
// the process: the network thread may still let go of a transfer through one after its test has ended.
const CurlLibrary& realLibrary() {
    static const CurlLibrary library = curl();
    return library;
}
std::atomic<int> refusedOption{CURLOPT_LASTENTRY};

// Refuses refusedOption as a libcurl that does not know it would, and passes every other option on to
// the real library with the type its kind takes.
CURLcode refusingSetopt(CURL* easy, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_UNKNOWN_OPTION;
    const auto setopt = realLibrary().easy_setopt;
    if (option != refusedOption.load()) {
        switch (option / 10000 * 10000) {
        case CURLOPTTYPE_LONG: result = setopt(easy, option, va_arg(arguments, long)); break;
        case CURLOPTTYPE_OBJECTPOINT: result = setopt(easy, option, va_arg(arguments, void*)); break;
        case CURLOPTTYPE_FUNCTIONPOINT: result = setopt(easy, option, va_arg(arguments, void (*)())); break;
        case CURLOPTTYPE_OFF_T: result = setopt(easy, option, va_arg(arguments, curl_off_t)); break;
        default: result = CURLE_BAD_FUNCTION_ARGUMENT; break;
        }
    }
    va_end(arguments);
    return result;
}

const CurlLibrary& refusingLibrary() {
    static const CurlLibrary library = [] {
        CurlLibrary refusing = realLibrary();
        refusing.easy_setopt = &refusingSetopt;
        return refusing;
    }();
    return library;
}

const std::string kProblem = "StridoRun cannot reach the network: libcurl-gnutls.so.4 cannot be opened. Install the "
                             "package libcurl3-gnutls (version 7.85.0 or newer).";

// The real functions, but a problem that makes the library unusable.
const CurlLibrary& brokenLibrary() {
    static const CurlLibrary library = [] {
        CurlLibrary broken = realLibrary();
        broken.problem = kProblem;
        return broken;
    }();
    return library;
}

class LibraryRefusalTest : public AsyncHTTPTest {
protected:
    LibraryRefusalTest() { realLibrary(); }
    ~LibraryRefusalTest() override { useCurlLibraryForTesting(nullptr); }

    void refuse(CURLoption option) {
        refusedOption = option;
        useCurlLibraryForTesting(&refusingLibrary());
    }

    // A POST with a body and a deadline to plain http on this machine: every option a request can set
    // but the certificate file is set for it.
    std::shared_ptr<HTTPRequest> post(RawHTTPServer& server, RecordingDelegate& delegate) {
        auto request = HTTPRequest::requestWithURL(server.url("/activity"));
        request->appendPostData(std::string_view("{\"run\":1}"));
        request->setDeadlineSeconds(30);
        request->setDelegate(&delegate);
        return request;
    }
};

TEST_F(LibraryRefusalTest, EachRefusedOptionEndsTheRequestWithItsNameBeforeAnyByteLeaves) {
    struct Row {
        CURLoption option;
        const char* name;
    };
    const Row rows[] = {
        {CURLOPT_PRIVATE, "CURLOPT_PRIVATE"},
        {CURLOPT_URL, "CURLOPT_URL"},
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
        {CURLOPT_NOPROXY, "CURLOPT_NOPROXY"},
        {CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION"},
        {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL"},
        {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER"},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION"},
        {CURLOPT_SUPPRESS_CONNECT_HEADERS, "CURLOPT_SUPPRESS_CONNECT_HEADERS"},
        {CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION"},
        {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION"},
        {CURLOPT_READFUNCTION, "CURLOPT_READFUNCTION"},
        {CURLOPT_SEEKFUNCTION, "CURLOPT_SEEKFUNCTION"},
        {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION"},
        {CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS"},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
        {CURLOPT_MAXAGE_CONN, "CURLOPT_MAXAGE_CONN"},
        {CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT"},
        {CURLOPT_FORBID_REUSE, "CURLOPT_FORBID_REUSE"},
        {CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS"},
        {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT"},
        {CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME"},
        {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
        {CURLOPT_POST, "CURLOPT_POST"},
        {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE"},
        {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER"},
    };
    for (const auto& row : rows) {
        RawHTTPServer server(okAnswer);
        RecordingDelegate delegate;
        refuse(row.option);
        auto request = post(server, delegate);
        request->startAsynchronous(loop);
        ASSERT_TRUE(runUntilOutcomes(delegate, 1)) << row.name;
        ASSERT_EQ(delegate.failed, 1) << row.name;
        EXPECT_EQ(request->error()->code, NetworkLibraryUnusableErrorType) << row.name;
        EXPECT_EQ(request->error()->localizedDescription(),
                  std::string("The request was not sent: libcurl refused ") + row.name +
                      " (An unknown option was passed in to libcurl)");
        EXPECT_EQ(server.connectionsAccepted(), 0) << row.name;
    }
}

// The stand-in itself passes every option on: with none refused the same request goes through.
TEST_F(LibraryRefusalTest, WithNothingRefusedTheSameRequestIsSent) {
    RawHTTPServer server(okAnswer);
    RecordingDelegate delegate;
    refuse(CURLOPT_LASTENTRY);
    auto request = post(server, delegate);
    request->startAsynchronous(loop);
    ASSERT_TRUE(runUntilOutcomes(delegate, 1));
    EXPECT_EQ(delegate.finished, 1);
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(ParsedRequest::parse(server.requests()[0]).body, "{\"run\":1}");
}

TEST_F(LibraryRefusalTest, AnUnusableLibraryFailsEveryRequestWithItsProblemAndSendsNothing) {
    RawHTTPServer server(okAnswer);
    useCurlLibraryForTesting(&brokenLibrary());
    for (const bool synchronous : {true, false}) {
        RecordingDelegate delegate;
        auto request = post(server, delegate);
        if (synchronous) {
            request->startSynchronous();
        } else {
            request->startAsynchronous(loop);
            ASSERT_TRUE(runUntilOutcomes(delegate, 1));
        }
        ASSERT_EQ(delegate.failed, 1) << synchronous;
        EXPECT_EQ(request->error()->code, NetworkLibraryUnusableErrorType) << synchronous;
        EXPECT_EQ(request->error()->localizedDescription(), kProblem) << synchronous;
    }
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

}  // namespace
}  // namespace strido::test
