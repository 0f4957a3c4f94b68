/*
 * Exercises HTTPRequest's asynchronous runs against a raw local server and a fixture loop. The
 * tests cover reporting on the loop's thread, cancelling, the cap on concurrent transfers,
 * connection reuse, timeouts with retries, upload progress, and a loop destroyed right after a
 * cancel. RecordingDelegate counts outcomes, progress and the calling threads. AnswerGate blocks
 * the server's workers so tests can hold requests in flight and watch the limits. Wherever a gate
 * is used it is opened before any ASSERT can return early, because the server's workers would
 * otherwise block inside it for ever.
 */
#include "http/form_data_request.h"
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace strido::test {
namespace {

// Fixed two-byte answer; the totalReceived() of 2 and the "ok" response string in the first test
// both come from it.
std::string okAnswer(const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
}

// An empty answer: the tests use it for a server that accepts the request and never replies, so a
// request ends only by cancel or timeout.
std::string silence(const std::string&) {
    return {};
}

// Holds the server's answers back until the test opens it, and counts how many it held at once. Opened
// before the server goes, whose workers would wait on it for ever.
class AnswerGate {
public:
    // Counts the caller as held and raises the peak before blocking; with four workers waiting at
    // once, mostHeld_ reaches 4.
    void pass() {
        std::unique_lock lock(mutex_);
        mostHeld_ = std::max(mostHeld_, ++held_);
        // The predicate lets a caller that arrives after open() return at once, and it rechecks
        // after a spurious wakeup.
        opened_.wait(lock, [this] { return open_; });
        --held_;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        // Wakes every held worker at once, not just one.
        opened_.notify_all();
    }
    int mostHeld() const {
        const std::lock_guard lock(mutex_);
        return mostHeld_;
    }

private:
    // Mutable so that the const mostHeld() can still lock.
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int held_ = 0;
    int mostHeld_ = 0;
};

class AsyncRequestTest : public AsyncHTTPTest {
protected:
    // Starts `count` requests to `<prefix><n>` at once, all reporting to the delegate.
    std::vector<std::shared_ptr<HTTPRequest>> startRequests(const RawHTTPServer& server, const std::string& prefix,
                                                            int count, RecordingDelegate& delegate) {
        std::vector<std::shared_ptr<HTTPRequest>> requests;
        for (int i = 0; i < count; ++i) {
            requests.push_back(HTTPRequest::requestWithURL(server.url(prefix + std::to_string(i))));
            requests.back()->setDelegate(&delegate);
            // 120 seconds keeps requests held at the gate or queued behind it from timing out
            // before the test opens it.
            requests.back()->setTimeOutSeconds(120);
            requests.back()->startAsynchronous(loop);
        }
        return requests;
    }
};

TEST_F(AsyncRequestTest, OutcomeAndProgressArriveOnTheMainThreadOnce) {
    RawHTTPServer server(okAnswer);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/async"));
    request->setDelegate(&delegate);
    request->startAsynchronous(loop);
    // A second start must not send again; the single recorded server request checks it.
    request->startAsynchronous(loop);  // a second start is ignored
    ASSERT_TRUE(runUntilOutcomes(delegate, 1));
    // Keeps the loop running after the first outcome, so a duplicate report would still be
    // counted.
    loop.runFor(0.3);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(delegate.totalReceived(), 2);
    // Each callback must come on the thread that runs the loop, which here is the test's own
    // thread.
    for (const auto& thread : delegate.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(request->responseString(), "ok");
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(AsyncRequestTest, DestroyedDelegateIsNeverCalled) {
    RawHTTPServer server(okAnswer);
    // The count lives outside the delegate, so it can be read after the delegate is destroyed.
    auto calls = std::make_shared<int>(0);
    struct CountingDelegate : HTTPRequestDelegate {
        explicit CountingDelegate(std::shared_ptr<int> count) : count(std::move(count)) {}
        void requestFinished(HTTPRequest&) override { ++*count; }
        std::shared_ptr<int> count;
    };
    auto request = HTTPRequest::requestWithURL(server.url("/gone"));
    {
        // Destroyed at the end of the block while the request is still running, so any call it
        // received would have to reach a dead object.
        CountingDelegate delegate(calls);
        request->setDelegate(&delegate);
        request->startAsynchronous(loop);
    }
    // Waits on complete() rather than on an outcome, because no live delegate records one.
    ASSERT_TRUE(runUntilCondition([&] { return request->complete(); }));
    loop.runFor(0.3);
    EXPECT_EQ(*calls, 0);
}

TEST_F(AsyncRequestTest, CancelFailsARunningRequestOnceWithCodeFour) {
    RawHTTPServer server(silence);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/stall"));
    request->setDelegate(&delegate);
    request->startAsynchronous(loop);
    // Waits until the request reaches the server, so cancel hits a transfer in flight rather than
    // one still queued.
    ASSERT_TRUE(runUntilCondition([&] { return !server.requests().empty(); }));
    request->cancel();
    // Cancelling repeatedly, including once more after the outcome, must give exactly one failure.
    request->cancel();
    ASSERT_TRUE(runUntilOutcomes(delegate, 1));
    request->cancel();
    loop.runFor(0.5);
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(delegate.finished, 0);
    ASSERT_EQ(delegate.errorCodes.size(), 1U);
    EXPECT_EQ(delegate.errorCodes[0], 4);
    EXPECT_TRUE(request->isCancelled());
    EXPECT_EQ(request->error()->domain, "HTTPRequestErrorDomain");
    EXPECT_EQ(request->error()->localizedDescription(), "The request was cancelled");
}

// The server answers only once the request has been cancelled: a network thread that went on with the
// transfer would take the answer in and report it (status, progress, a finish) after the cancel.
TEST_F(AsyncRequestTest, CancelReportsAtOnceAndTheNetworkThreadNeverReportsTheRequestAgain) {
    AnswerGate gate;
    RawHTTPServer server([&](const std::string&) {
        // Blocks the server's reply until the test has cancelled, so any report of status or data
        // afterwards could only come from a network thread that went on.
        gate.pass();
        return answerWithLength("HTTP/1.1 200 OK", "", std::string(4096, 'a'));
    });
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/held"));
    request->setDelegate(&delegate);
    request->startAsynchronous(loop);
    // The result is asserted only after gate.open(), so a failure cannot leave the worker blocked
    // at the gate.
    const bool arrived = runUntilCondition([&] { return !server.requests().empty(); });
    request->cancel();
    // Read straight after cancel() with no loop run in between: the failure must be reported
    // inside cancel() itself.
    const int failedWhenCancelReturned = delegate.failed;
    gate.open();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(failedWhenCancelReturned, 1);
    // Gives the released answer time to come back, so a late report from the network thread would
    // show up.
    loop.runFor(0.75);
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(delegate.finished, 0);
    EXPECT_EQ(delegate.errorCodes, std::vector<long>{RequestCancelledErrorType});
    EXPECT_EQ(delegate.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_TRUE(delegate.received.empty());
    // Status 0 shows that the released answer's headers were never taken in.
    EXPECT_EQ(request->responseStatusCode(), 0);
    EXPECT_TRUE(request->isCancelled());
}

TEST_F(AsyncRequestTest, CancellingAFinishedRequestDoesNothing) {
    RawHTTPServer server(okAnswer);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/done"));
    request->setDelegate(&delegate);
    request->startAsynchronous(loop);
    ASSERT_TRUE(runUntilOutcomes(delegate, 1));
    request->cancel();
    loop.runFor(0.5);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_FALSE(request->error());
    EXPECT_FALSE(request->isCancelled());
}

TEST(SynchronousRequestTest, CancelFromAnotherThreadEndsASynchronousRun) {
    RawHTTPServer server(silence);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/stall"));
    request->setDelegate(&delegate);
    request->setTimeOutSeconds(60);
    // Polls for up to 3000 × 10 ms = 30 s for the request to arrive, then cancels from outside the
    // thread blocked in startSynchronous.
    std::thread canceller([&] {
        for (int i = 0; i < 3000 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With a 60-second timeout, ending with code 4 shows the run ended because of this cancel,
        // not the timeout.
        request->cancel();
    });
    request->startSynchronous();
    canceller.join();
    EXPECT_EQ(delegate.failed, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 4);
}

TEST_F(AsyncRequestTest, AtMostFourRequestsRunAtOnce) {
    AnswerGate gate;
    RawHTTPServer server([&](const std::string&) {
        gate.pass();
        return okAnswer({});
    });
    RecordingDelegate delegate;
    // Six requests are started while every answer is held at the gate, so only the running ones
    // can reach the server.
    const auto requests = startRequests(server, "/slot/", 6, delegate);
    const bool fourArrived = runUntilCondition([&] { return server.requests().size() >= 4; });
    loop.runFor(0.75);  // room for a fifth to slip through if the limit did not hold
    const auto arrivedBeforeRelease = server.requests().size();
    gate.open();
    ASSERT_TRUE(fourArrived);
    EXPECT_EQ(arrivedBeforeRelease, 4U);
    ASSERT_TRUE(runUntilOutcomes(delegate, 6));
    EXPECT_EQ(delegate.finished, 6);
    // The peak held at the gate confirms that no more than four transfers ran together on the
    // server side as well.
    EXPECT_EQ(gate.mostHeld(), 4);
}

TEST_F(AsyncRequestTest, CancellingAWaitingRequestFailsItWithoutSendingIt) {
    AnswerGate gate;
    RawHTTPServer server([&](const std::string&) {
        gate.pass();
        return okAnswer({});
    });
    RecordingDelegate delegate;
    // Five requests: four run, and the fifth waits for a free slot.
    const auto requests = startRequests(server, "/queue/", 5, delegate);
    const bool fourArrived = runUntilCondition([&] { return server.requests().size() >= 4; });
    // The fifth request is still waiting, so it is cancelled before it is ever sent.
    requests[4]->cancel();
    const bool cancelReported = runUntilOutcomes(delegate, 1);
    gate.open();
    ASSERT_TRUE(fourArrived);
    ASSERT_TRUE(cancelReported);
    ASSERT_TRUE(runUntilOutcomes(delegate, 5));
    EXPECT_EQ(delegate.finished, 4);
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(requests[4]->error()->code, 4);
    // No raw request names /queue/4, so the cancelled request never went out.
    for (const auto& raw : server.requests()) EXPECT_EQ(raw.find("/queue/4"), std::string::npos);
}

TEST_F(AsyncRequestTest, ConnectionsAreReusedExceptForRequestsThatChangeState) {
    struct Case {
        const char* name;
        const char* method;
        const char* body;
        int expectedConnections;
    };
    const Case cases[] = {
        {"GET without body reuses the connection", "GET", "", 1},
        {"POST never reuses", "POST", "", 2},
        {"PUT never reuses", "PUT", "", 2},
        {"a body switches reuse off", "GET", "b", 2},
    };
    for (const auto& row : cases) {
        RawHTTPServer server(okAnswer);
        RecordingDelegate delegate;
        for (int i = 0; i < 2; ++i) {
            auto request = HTTPRequest::requestWithURL(server.url("/same"));
            // Appending an empty body leaves reuse on, as the GET row with "" expects one
            // connection.
            request->appendPostData(std::string_view(row.body));
            request->setRequestMethod(row.method);
            request->setDelegate(&delegate);
            request->startAsynchronous(loop);
            // Each request finishes before the next starts, so the second can find the first one's
            // connection idle.
            ASSERT_TRUE(runUntilOutcomes(delegate, i + 1)) << row.name;
        }
        EXPECT_EQ(delegate.finished, 2) << row.name;
        // connectionsAccepted counts connections opened to the server: 1 means reuse, 2 means a
        // fresh connection for the second request.
        EXPECT_EQ(server.connectionsAccepted(), row.expectedConnections) << row.name;
    }
}

// Records when, in seconds after the start, each request failed.
class TimingDelegate : public HTTPRequestDelegate {
public:
    // The clock starts at construction, so recorded times include start-up of both requests.
    explicit TimingDelegate(MainLoop& loop) : loop_(loop), start_(loop.now()) {}
    void requestFailed(HTTPRequest& request) override {
        // Keyed by request, because both requests share this one delegate.
        failedAfter[&request] = loop_.now() - start_;
        codes[&request] = request.error()->code;
    }
    std::map<HTTPRequest*, double> failedAfter;
    std::map<HTTPRequest*, long> codes;

private:
    MainLoop& loop_;
    double start_;
};

TEST_F(AsyncRequestTest, SilentServerTimesOutAndABodyInItsFirstBufferGetsHalfAsLongAgain) {
    RawHTTPServer server(silence);
    TimingDelegate delegate(loop);
    auto withoutBody = HTTPRequest::requestWithURL(server.url("/get"));
    auto withBody = FormDataRequest::requestWithURL(server.url("/post"));
    withBody->appendPostData(std::string_view("{\"email\":\"a@b.c\"}"));
    for (const auto& request : {withoutBody, std::static_pointer_cast<HTTPRequest>(withBody)}) {
        request->setTimeOutSeconds(1.0);
        request->setDelegate(&delegate);
        request->startAsynchronous(loop);
    }
    ASSERT_TRUE(loop.runUntil([&] { return delegate.failedAfter.size() == 2; }, 60.0));
    EXPECT_EQ(delegate.codes[withoutBody.get()], 2);
    EXPECT_EQ(delegate.codes[withBody.get()], 2);
    EXPECT_EQ(withoutBody->error()->localizedDescription(), "The request timed out");
    EXPECT_GE(delegate.failedAfter[withoutBody.get()], 1.0);
    // Both requests have a 1 s timeout; the one with a body must not fail before 1.5 s, half as
    // long again.
    EXPECT_GE(delegate.failedAfter[withBody.get()], 1.5);
    EXPECT_LT(delegate.failedAfter[withoutBody.get()], delegate.failedAfter[withBody.get()]);
}

TEST(SynchronousRequestTest, TimeOutIsRetriedOnANewConnectionWhenAsked) {
    RawHTTPServer server(silence);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/retry"));
    request->setDelegate(&delegate);
    request->setTimeOutSeconds(0.5);
    // One retry allows two attempts; the server sees both, but the delegate hears only one
    // failure.
    request->setNumberOfTimesToRetryOnTimeout(1);
    request->startSynchronous();
    EXPECT_EQ(delegate.failed, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 2);
    EXPECT_EQ(server.requests().size(), 2U);
}

TEST_F(AsyncRequestTest, UploadIncrementsAddUpToTheBodyLessTheFirstBuffer) {
    TempDir folder;
    std::string contents(8 * 1024 * 1024, '\0');
    // The varied byte pattern lets the find below check that the exact file contents arrived, not
    // just the right length.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 4096);
    writeText(folder.file("dl.bin.gz"), contents);
    RawHTTPServer server(okAnswer);
    RecordingDelegate delegate;
    auto request = FormDataRequest::requestWithURL(server.url("/activity/uploadFile?type=kelvarowatch"));
    request->setDelegate(&delegate);
    request->addFile(folder.file("dl.bin.gz"), "files[]");
    request->startAsynchronous(loop);
    ASSERT_TRUE(runUntilOutcomes(delegate, 1, 120.0));
    ASSERT_EQ(delegate.finished, 1);

    // The multipart body adds framing around the file, so postLength exceeds the file size.
    EXPECT_GT(request->postLength(), contents.size());
    // Progress increments plus the first buffer equal the whole body: the bytes of the first
    // buffer are never reported as sent.
    EXPECT_EQ(static_cast<std::uint64_t>(delegate.totalSent()) + request->uploadBufferSize(), request->postLength());
    // Each increment is positive; no empty progress report occurs.
    for (const auto bytes : delegate.sent) EXPECT_GT(bytes, 0);
    for (const auto& thread : delegate.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    const auto received = ParsedRequest::parse(server.requests().at(0));
    // The server received exactly postLength bytes of body.
    EXPECT_EQ(received.body.size(), request->postLength());
    EXPECT_NE(received.body.find(contents), std::string::npos);
}

TEST_F(AsyncRequestTest, BodyThatGoesOutAtOnceIsReportedWhole) {
    RawHTTPServer server(okAnswer);
    RecordingDelegate delegate;
    auto request = HTTPRequest::requestWithURL(server.url("/small"));
    request->setDelegate(&delegate);
    request->appendPostData(std::string(300, 'j'));
    request->startAsynchronous(loop);
    ASSERT_TRUE(runUntilOutcomes(delegate, 1));
    loop.runFor(0.3);
    EXPECT_EQ(request->uploadBufferSize(), 0U);
    // When the whole 300-byte body fits at once, no first buffer is held back, and it is reported
    // as one increment of 300.
    EXPECT_EQ(delegate.sent, std::vector<std::int64_t>{300});
}

}  // namespace
}  // namespace strido::test

namespace strido::test {
namespace {

// A command that ends with a request in flight cancels it and takes its loop down at once; the network
// thread lets go of the transfer afterwards and must not report anything to the loop that is gone.
TEST(RequestLifetime, ARequestCancelledJustBeforeItsLoopGoesAwayIsNeverReportedToIt) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves the port at 0, so bind lets the kernel choose a free one, and
    // getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel queues the connections in the backlog while nothing accepts them, so each request
    // connects and then waits.
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections wait in the backlog, never accepted, never answered.
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent";

    // Five rounds, to give more chances of hitting the moment between the cancel and the loop's
    // destruction.
    for (int round = 0; round < 5; ++round) {
        auto loop = std::make_unique<EventLoop>();
        RecordingDelegate delegate;
        auto request = HTTPRequest::requestWithURL(url);
        request->setDelegate(&delegate);
        request->startAsynchronous(*loop);
        // A short run lets the request reach the network thread before it is cancelled.
        loop->runFor(0.05);
        request->cancel();
        // The loop is destroyed straight after the cancel, while the network thread may still be
        // letting go of the transfer.
        loop.reset();
        // Waits up to 500 × 10 ms = 5 s for the request to count as complete.
        for (int i = 0; i < 500 && !request->complete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(request->complete());
        // A short pause before the next round, so a late report from the network thread would
        // happen within this round.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(listener);
}

}  // namespace
}  // namespace strido::test
