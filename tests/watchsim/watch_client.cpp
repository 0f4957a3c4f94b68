/*
 * Implements the test-side serial client on a raw POSIX descriptor, together with the frame and
 * sentence builders the tests send. The descriptor opens in raw mode at 9600 baud, and setBaud
 * later changes only the speed. Every read waits through poll with a time limit, so a silent watch
 * ends the call with whatever arrived instead of blocking. exchange and exchangeLine pair a send
 * with the matching read.
 */
#include "watch_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace strido::test {

using Clock = std::chrono::steady_clock;

// O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_CLOEXEC keeps
// the descriptor out of spawned programs.
WatchClient::WatchClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // cfmakeraw turns off echo, line editing and character translation, so bytes pass through
    // unchanged.
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B9600);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

WatchClient::~WatchClient() { ::close(fd_); }

void WatchClient::setBaud(speed_t speed) {
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfsetspeed(&settings, speed);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

void WatchClient::send(const Bytes& bytes) {
    std::size_t sent = 0;
    // write may take only part of the buffer, so the loop carries on from what was sent. An
    // interrupted call is retried, and any other error throws.
    while (sent < bytes.size()) {
        const ssize_t count = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(count);
    }
}

void WatchClient::send(const std::string& text) { send(Bytes(text.begin(), text.end())); }

Bytes WatchClient::receive(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes received;
    const auto deadline = Clock::now() + timeout;
    while (received.size() < count) {
        // Every poll waits only for the time left before the single deadline, so many small
        // arrivals still end within timeout in total.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd in{fd_, POLLIN, 0};
        // A poll time-out or error just goes back to the deadline check.
        if (::poll(&in, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buffer[65536];
        // It never asks for more than is still missing, so bytes beyond count stay on the line for
        // the next call.
        const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - received.size()));
        // End of file or a read error ends the wait early with what has arrived.
        if (got <= 0) break;
        received.insert(received.end(), buffer, buffer + got);
    }
    return received;
}

Bytes WatchClient::receiveUntilQuiet(std::chrono::milliseconds quiet) {
    Bytes received;
    for (;;) {
        pollfd in{fd_, POLLIN, 0};
        // Returns once nothing has arrived for quiet. Each arrival starts that wait again, so the
        // total time has no bound while data keeps coming.
        if (::poll(&in, 1, static_cast<int>(quiet.count())) <= 0) return received;
        std::uint8_t buffer[65536];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return received;
        received.insert(received.end(), buffer, buffer + got);
    }
}

Bytes WatchClient::exchange(const Bytes& request, std::size_t answerSize) {
    send(request);
    return receive(answerSize);
}

std::string WatchClient::exchangeLine(const std::string& sentence) {
    send(sentence);
    std::string line;
    const auto deadline = Clock::now() + 10s;
    // Collects one byte at a time until the text ends in CR LF, giving up after ten seconds; bytes
    // after the CR LF stay unread.
    while (Clock::now() < deadline && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) {
        const Bytes piece = receive(1, 1s);
        line.append(piece.begin(), piece.end());
    }
    return line;
}

int WatchClient::readsWhileReceiving(std::size_t count, std::chrono::milliseconds timeout) {
    int reads = 0;
    std::size_t received = 0;
    const auto deadline = Clock::now() + timeout;
    while (received < count && Clock::now() < deadline) {
        pollfd in{fd_, POLLIN, 0};
        // Polls in 100 ms steps, and each read takes everything waiting, so reads counts the
        // separate batches the reader saw.
        if (::poll(&in, 1, 100) <= 0) continue;
        std::uint8_t buffer[65536];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
        ++reads;
    }
    return reads;
}

int WatchClient::readAfterHangup(int& error, std::chrono::milliseconds timeout) {
    pollfd in{fd_, POLLIN, 0};
    ::poll(&in, 1, static_cast<int>(timeout.count()));
    std::uint8_t buffer[64];
    // errno is cleared first so that a read that succeeds reports 0 in error.
    errno = 0;
    const int result = static_cast<int>(::read(fd_, buffer, sizeof buffer));
    error = errno;
    return result;
}

// Lays out the command byte, then address and length through putLe32, then the data. Without data
// this is the 9-byte start frame the fixture sends.
Bytes frame(std::uint8_t command, std::uint32_t address, std::uint32_t length, const Bytes& data) {
    Bytes bytes{command};
    putLe32(bytes, address);
    putLe32(bytes, length);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::string sentence(const std::string& body) {
    unsigned checksum = 0;
    // The checksum is the XOR of every body byte, without the $ or *. For example, body "AB" gives
    // 0x41 ^ 0x42 = 0x03, written as "03".
    for (unsigned char c : body) checksum ^= c;
    char digits[3];
    // Writes two upper-case hex digits; digits has room for them plus the terminator.
    std::snprintf(digits, sizeof digits, "%02X", checksum);
    return "$" + body + "*" + digits + "\r\n";
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace strido::test
