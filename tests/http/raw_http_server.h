#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace strido::test {

// A loopback HTTP server that works at the byte level: it records each request exactly as it came
// and answers with the text its responder returns. An empty answer keeps the connection open and
// silent until the server stops (a stalled peer).
class RawHTTPServer {
public:
    using Responder = std::function<std::string(const std::string& request)>;

    // With readBody false the server reads only the request head and never takes in a body, so a
    // large upload stalls once the socket buffers are full.
    explicit RawHTTPServer(Responder responder, bool readBody = true);
    ~RawHTTPServer();
    RawHTTPServer(const RawHTTPServer&) = delete;
    RawHTTPServer& operator=(const RawHTTPServer&) = delete;

    std::string url(const std::string& path) const;
    std::vector<std::string> requests() const;
    int connectionsAccepted() const;

private:
    void acceptLoop();
    void serve(int connection);
    void closeConnection(int connection);

    Responder responder_;
    bool readBody_;
    int listener_ = -1;
    int port_ = 0;
    int wakePipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    std::vector<int> connections_;
    int accepted_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// The parts of a raw request.
struct ParsedRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static ParsedRequest parse(const std::string& raw);
    // The value of the first header with that name (case-insensitive), or none.
    const std::string* header(const std::string& name) const;
    int headerCount(const std::string& name) const;
};

}  // namespace strido::test
