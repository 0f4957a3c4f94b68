#include "port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace strido {
namespace {

// Whether someone else holds the port's lock now.
bool lockedElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

PortLock::PortLock(const std::string& path, Holder holder) {
    if (holder == Holder::Unnamed) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("cannot hold " + path);
        }
        return;
    }
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("cannot start a program to hold " + path);
    if (child_ == 0) {
        // Nothing of this process goes along, the watch's own side of the line least of all: the
        // holder has the port and nothing else.
        ::close_range(3, ~0U, 0);
        // Nor does it outlive the tool, should the tool end without letting go.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(126);
        ::execlp("sleep", "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lockedElsewhere(path)) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_ || std::chrono::steady_clock::now() > limit) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
            throw std::runtime_error("the program meant to hold " + path + " did not take it");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PortLock::~PortLock() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

}  // namespace strido
