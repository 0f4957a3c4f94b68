// Requests carried by a transport in place of libcurl keep the layer's own rules, and report on the loop.
#include "core/virtual_clock_loop.h"
#include "http/http_request.h"
#include "http/http_transport.h"
#include "http_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace strido::test {
namespace {

// Keeps every message and answers each with the next scripted answer, later on the loop (or at once for
// a synchronous request); a script that has run out answers nothing.
class ScriptedTransport : public HTTPTransport {
public:
    explicit ScriptedTransport(MainLoop& loop) : loop_(loop) {}

    void send(HTTPMessage message, bool synchronous, Reply reply) override {
        messages.push_back(std::move(message));
        std::optional<HTTPAnswer> answer;
        if (!answers.empty()) {
            answer = std::move(answers.front());
            answers.pop_front();
        }
        if (synchronous) {
            reply(std::move(answer));
        } else {
            loop_.schedule(0.5, [reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
        }
    }

    std::deque<HTTPAnswer> answers;
    std::vector<HTTPMessage> messages;

private:
    MainLoop& loop_;
};

class TransportTest : public ::testing::Test {
protected:
    TransportTest() { HTTPRequest::setTransport(transport); }
    ~TransportTest() override { HTTPRequest::setTransport(nullptr); }

    std::shared_ptr<HTTPRequest> start(const std::string& url, const std::string& body = {}) {
        auto request = HTTPRequest::requestWithURL(url);
        request->setDelegate(&delegate);
        request->setUseCookiePersistence(false);
        if (!body.empty()) request->appendPostData(body);
        request->startAsynchronous(loop);
        return request;
    }

    static HTTPAnswer answer(int status, std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        return HTTPAnswer{status, "Status", std::move(headers), Bytes(body.begin(), body.end())};
    }

    VirtualClockLoop loop;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(loop);
    RecordingDelegate delegate;
};

TEST_F(TransportTest, TheMessageGoesWholeAndTheAnswerIsReportedWhenTheLoopReachesIt) {
    transport->answers.push_back(answer(200, {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain; charset=utf-8"}},
                                        gzipped("hello")));
    const auto request = start("http://127.0.0.1:8/path?q=1", "form=body");
    ASSERT_EQ(transport->messages.size(), 1u);
    const HTTPMessage& sent = transport->messages[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "http://127.0.0.1:8/path?q=1");
    EXPECT_EQ(std::string(sent.body.begin(), sent.body.end()), "form=body");
    EXPECT_NE(std::find(sent.headers.begin(), sent.headers.end(), std::pair<std::string, std::string>("Accept-Encoding", "gzip")),
              sent.headers.end());

    loop.advance(0.4);
    EXPECT_EQ(delegate.outcomes(), 0) << "nothing before the answer's moment";
    loop.advance(0.1);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_EQ(request->responseString(), "hello");
}

TEST_F(TransportTest, RedirectsFollowTheLayersRules) {
    // A 303 goes on as a GET without the body; plain http beyond this machine is never asked at all.
    transport->answers.push_back(answer(303, {{"Location", "/next"}}, ""));
    transport->answers.push_back(answer(302, {{"Location", "http://run.stridorun.example/x"}}, ""));
    const auto request = start("http://127.0.0.1:8/first", "secret=1");
    loop.advance(2.0);
    ASSERT_EQ(transport->messages.size(), 2u);
    EXPECT_EQ(transport->messages[1].method, "GET");
    EXPECT_EQ(transport->messages[1].url, "http://127.0.0.1:8/next");
    EXPECT_TRUE(transport->messages[1].body.empty());
    EXPECT_EQ(delegate.failed, 1);
    ASSERT_TRUE(request->error().has_value());
    EXPECT_EQ(request->error()->code, PlainHTTPRefusedErrorType);
}

TEST_F(TransportTest, NoServerIsAConnectionFailureAndACancelledRequestIgnoresItsLateAnswer) {
    const auto unanswered = start("http://127.0.0.1:8/none");
    loop.advance(1.0);
    ASSERT_EQ(delegate.failed, 1);
    EXPECT_EQ(unanswered->error()->code, ConnectionFailureErrorType);

    transport->answers.push_back(answer(200, {}, "late"));
    const auto cancelled = start("http://127.0.0.1:8/late");
    cancelled->cancel();
    loop.advance(1.0);
    EXPECT_EQ(delegate.failed, 2);
    EXPECT_EQ(delegate.finished, 0);
    EXPECT_EQ(cancelled->error()->code, RequestCancelledErrorType);
}

TEST_F(TransportTest, ASynchronousRequestHasItsAnswerWhenItReturns) {
    transport->answers.push_back(answer(200, {}, "now"));
    auto request = HTTPRequest::requestWithURL("http://127.0.0.1:8/sync");
    request->setDelegate(&delegate);
    request->startSynchronous();
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(request->responseString(), "now");
}

}  // namespace
}  // namespace strido::test
