#pragma once

#include "core/bytes.h"

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace strido::test {

using namespace std::chrono_literals;

// The client end of the line, in plain POSIX calls: what a serial port does, without the product's
// serial code.
class WatchClient {
public:
    explicit WatchClient(const std::string& path);
    ~WatchClient();
    WatchClient(const WatchClient&) = delete;
    WatchClient& operator=(const WatchClient&) = delete;

    void setBaud(speed_t speed);
    void send(const Bytes& bytes);
    void send(const std::string& text);
    // Reads until `count` bytes arrived or the time-out passed; returns what arrived.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 10s);
    // Everything that arrives until the line has been quiet for `quiet`.
    Bytes receiveUntilQuiet(std::chrono::milliseconds quiet = 300ms);
    Bytes exchange(const Bytes& request, std::size_t answerSize);
    std::string exchangeLine(const std::string& sentence);
    // How many read() calls returned data while `count` bytes arrived.
    int readsWhileReceiving(std::size_t count, std::chrono::milliseconds timeout = 10s);
    // Result and errno of one read once the line reports an event (for a vanished device).
    int readAfterHangup(int& error, std::chrono::milliseconds timeout = 10s);

private:
    int fd_;
};

Bytes frame(std::uint8_t command, std::uint32_t address, std::uint32_t length, const Bytes& data = {});
std::string sentence(const std::string& body);  // "$" body "*" checksum CR LF, checksum worked out here
std::string text(const Bytes& bytes);

}  // namespace strido::test
