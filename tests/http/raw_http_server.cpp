#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace strido::test {

namespace {

std::size_t contentLengthOf(const std::string& head) {
    const auto parsed = ParsedRequest::parse(head + "\r\n\r\n");
    const auto* value = parsed.header("Content-Length");
    return value == nullptr ? 0 : std::strtoull(value->c_str(), nullptr, 10);
}

}  // namespace

RawHTTPServer::RawHTTPServer(Responder responder, bool readBody)
    : responder_(std::move(responder)), readBody_(readBody) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wakePipe_) != 0) {
        throw std::runtime_error("cannot start the loopback server");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHTTPServer::~RawHTTPServer() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
        for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    stopped_.notify_all();
    (void)!::write(wakePipe_[1], "x", 1);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string RawHTTPServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHTTPServer::requests() const {
    const std::lock_guard guard(mutex_);
    return requests_;
}

int RawHTTPServer::connectionsAccepted() const {
    const std::lock_guard guard(mutex_);
    return accepted_;
}

void RawHTTPServer::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0) return;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        const std::lock_guard guard(mutex_);
        if (stopping_) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
        ++accepted_;
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void RawHTTPServer::serve(int connection) {
    std::string received;
    char buffer[65536];
    // One request after another on the same connection, until the peer closes it.
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closeConnection(connection);
                return;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        const auto wanted = headEnd + 4 + (readBody_ ? contentLengthOf(received.substr(0, headEnd)) : 0);
        while (received.size() < wanted) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closeConnection(connection);
                return;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        const auto request = received.substr(0, wanted);
        received.erase(0, wanted);
        {
            const std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        const auto answer = responder_(request);
        if (answer.empty()) {
            std::unique_lock guard(mutex_);
            stopped_.wait(guard, [this] { return stopping_; });
            guard.unlock();
            closeConnection(connection);
            return;
        }
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const auto wrote = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
    }
}

void RawHTTPServer::closeConnection(int connection) {
    const std::lock_guard guard(mutex_);
    std::erase(connections_, connection);
    ::close(connection);
}

ParsedRequest ParsedRequest::parse(const std::string& raw) {
    ParsedRequest parsed;
    const auto headEnd = raw.find("\r\n\r\n");
    const auto head = raw.substr(0, headEnd);
    parsed.body = headEnd == std::string::npos ? std::string{} : raw.substr(headEnd + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        const auto end = head.find("\r\n", start);
        const auto line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
            parsed.requestLine = line;
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            const auto valueStart = line.find_first_not_of(' ', colon + 1);
            parsed.headers.emplace_back(line.substr(0, colon),
                                        valueStart == std::string::npos ? std::string{} : line.substr(valueStart));
        }
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return parsed;
}

const std::string* ParsedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
    }
    return nullptr;
}

int ParsedRequest::headerCount(const std::string& name) const {
    int count = 0;
    for (const auto& entry : headers) count += ::strcasecmp(entry.first.c_str(), name.c_str()) == 0 ? 1 : 0;
    return count;
}

}  // namespace strido::test
