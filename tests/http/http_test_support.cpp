#include "http_test_support.h"

#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <numeric>

namespace strido::test {

std::string gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string answerWithLength(const std::string& statusLine, const std::string& headers, const std::string& body) {
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

namespace {
// The loopback servers of these tests are reached directly, whatever proxy the environment names.
const bool loopbackBypassesProxies = [] {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}();
}  // namespace

void RecordingDelegate::record(HTTPRequest& request, int& counter) {
    ++counter;
    threads.push_back(std::this_thread::get_id());
    errorCodes.push_back(request.error() ? request.error()->code : 0);
}

std::int64_t RecordingDelegate::totalSent() const {
    return std::accumulate(sent.begin(), sent.end(), std::int64_t{0});
}

std::int64_t RecordingDelegate::totalReceived() const {
    return std::accumulate(received.begin(), received.end(), std::int64_t{0});
}


bool AsyncHTTPTest::runUntilCondition(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (loop.runUntil(done, 0.02)) return true;
    }
    return done();
}

}  // namespace strido::test
