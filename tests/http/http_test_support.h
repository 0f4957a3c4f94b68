#pragma once

#include "core/event_loop.h"
#include "core/main_loop.h"
#include "http/http_request.h"
#include "temp_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace strido::test {

// The text compressed in the gzip format, as a server sends it with "Content-Encoding: gzip".
std::string gzipped(const std::string& text);

// A whole HTTP answer with its Content-Length.
std::string answerWithLength(const std::string& statusLine, const std::string& headers, const std::string& body);

// Records every callback a request makes, and the thread it came on.
class RecordingDelegate : public HTTPRequestDelegate {
public:
    void requestFinished(HTTPRequest& request) override { record(request, finished); }
    void requestFailed(HTTPRequest& request) override { record(request, failed); }
    void requestDidSendBytes(HTTPRequest&, std::int64_t bytes) override {
        sent.push_back(bytes);
        threads.push_back(std::this_thread::get_id());
    }
    void requestDidReceiveBytes(HTTPRequest&, std::int64_t bytes) override {
        received.push_back(bytes);
        threads.push_back(std::this_thread::get_id());
    }

    std::int64_t totalSent() const;
    std::int64_t totalReceived() const;
    int outcomes() const { return finished + failed; }

    int finished = 0;
    int failed = 0;
    std::vector<std::int64_t> sent;
    std::vector<std::int64_t> received;
    std::vector<std::thread::id> threads;
    std::vector<long> errorCodes;

private:
    void record(HTTPRequest& request, int& counter);
};


// A real event loop that asynchronous requests are started with. The loop lives as long as the
// process: a request of one test may still report to it after the test ends.
class AsyncHTTPTest : public ::testing::Test {
protected:
    AsyncHTTPTest() : loop(processLoop()) {}

    static EventLoop& processLoop() {
        static EventLoop shared;
        return shared;
    }

    // Runs the loop until every request has called back (generous real-time limit).
    bool runUntilOutcomes(const RecordingDelegate& delegate, int count, double seconds = 30.0) {
        return loop.runUntil([&] { return delegate.outcomes() >= count; }, seconds);
    }

    // Runs the loop until a condition outside it holds (a server saw a request, say); the loop only
    // looks at its own predicate after a task, so it is asked again every few milliseconds.
    bool runUntilCondition(const std::function<bool()>& done, double seconds = 30.0);

    EventLoop& loop;
};

}  // namespace strido::test
