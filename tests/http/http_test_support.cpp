#include "http_test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

namespace strido::test {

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

TemporaryFolder::TemporaryFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("stridorun-http-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool AsyncHTTPTest::runUntilCondition(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (loop.runUntil(done, 0.02)) return true;
    }
    return done();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

}  // namespace strido::test
