#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace strido::test {

// A cpp-httplib server (plain or TLS) on 127.0.0.1 with a port the OS chose. Register handlers on
// server() first, then start(); it stops when the object goes.
class LoopbackServer {
public:
    LoopbackServer();
    // TLS with the given certificate chain and key files.
    LoopbackServer(const std::string& certificatePath, const std::string& keyPath);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    void start();
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace strido::test
