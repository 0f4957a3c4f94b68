#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace strido::test {

// A dbus-daemon of the test's own, listening on a socket in a private folder; stopped at the end.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        char pattern[] = "/tmp/strido-bus-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const auto socket = folder_ / "bus";
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        const std::string configArgument = "--config-file=" + config.string();
        // The daemon tells its address on this pipe only once it listens; the socket file alone appears
        // at bind(), a moment before connections are taken.
        int addressPipe[2];
        if (::pipe2(addressPipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, addressPipe[1], kAddressFd);
        const std::string printArgument = "--print-address=" + std::to_string(kAddressFd);
        const char* argv[] = {"dbus-daemon",  configArgument.c_str(), printArgument.c_str(), "--nofork",
                              "--nopidfile", nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            pid_ = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(addressPipe[1]);
        if (pid_ > 0) address_ = readAddress(addressPipe[0]);
        ::close(addressPipe[0]);
    }

    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not come up.
    const std::string& address() const { return address_; }

private:
    static constexpr int kAddressFd = 3;

    // The first line the daemon writes, without its line end; empty when it ends or says nothing in 20 s.
    static std::string readAddress(int fd) {
        std::string text;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd readable{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[256];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0) return {};
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text.substr(0, text.find('\n'));
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace strido::test
