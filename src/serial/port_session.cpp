#include "serial/port_session.h"

#include "serial/posix_error.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace strido {
namespace {

std::atomic<int> runningActivities{0};

constexpr int kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

}  // namespace

PortSession::PortSession(LoopHandle loop, int loopFd, Callbacks callbacks)
    : loop_(loop), fd_(loopFd), callbacks_(std::move(callbacks)), handOver_(loop_) {}

PortSession::~PortSession() {
    if (fd_ >= 0) ::close(fd_);
}

int PortSession::activityCount() { return runningActivities.load(); }

void PortSession::spawn(std::function<void(PortSession&)> body) {
    ++runningActivities;
    std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
        body(*self);
        self.reset();
        --runningActivities;
    }).detach();
}

void PortSession::startReadLoop() {
    spawn([](PortSession& session) { session.readLoop(); });
}

void PortSession::startPinPoll(int knownWord) {
    spawn([knownWord](PortSession& session) { session.pinPoll(knownWord); });
}

void PortSession::stop() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    changed_.notify_all();
    handOver_.stop();
    wakeup_.notify();
}

bool PortSession::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool PortSession::waitForStop(int milliseconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !open_; });
}

void PortSession::handOver(MainLoop::Task task) {
    // Checking and posting under the lock means no post can follow the main thread's stop().
    std::lock_guard lock(mutex_);
    if (open_) loop_.post([self = shared_from_this(), task = std::move(task)] { task(); });
}

void PortSession::handOverAndWait(MainLoop::Task task) {
    // A close ends the wait too: the background side must never be left blocked on a main thread that
    // has moved on (or whose loop is gone).
    handOver_.runAndWait([self = shared_from_this(), task = std::move(task)] {
        if (self->isOpen()) task();
    });
}

void PortSession::reportDeviceGone(int error) {
    {
        std::lock_guard lock(mutex_);
        if (goneReported_) return;
        goneReported_ = true;
    }
    handOverAndWait([this, error] { callbacks_.error(error); });
}

void PortSession::readLoop() {
    std::array<std::uint8_t, kReadChunk> buffer{};
    for (;;) {
        // A quiet line leaves the thread asleep: a stop wakes it through the wake-up descriptor. Only
        // without one does it look for a stop now and then.
        std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wakeup_.fd(), POLLIN, 0}}};
        const bool wakeable = wakeup_.fd() >= 0;
        const int ready = ::poll(fds.data(), wakeable ? 2 : 1, wakeable ? -1 : kReadWaitMilliseconds);
        const int waitError = errno;
        if (!isOpen()) return;
        if (ready < 0) {
            if (waitError == EINTR) continue;
            handOverAndWait([this, waitError] { callbacks_.error(waitError); });
            // A wait that keeps failing must not turn into a busy loop.
            if (waitForStop(kReadWaitMilliseconds)) return;
            continue;
        }
        if (ready == 0 || fds[0].revents == 0) continue;
        if ((fds[0].revents & POLLNVAL) != 0) {
            reportDeviceGone(EBADF);
            return;
        }
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        const int readError = errno;
        if (count > 0) {
            Bytes chunk(buffer.begin(), buffer.begin() + count);
            handOver([this, chunk = std::move(chunk)] { callbacks_.data(chunk); });
            continue;
        }
        if (count < 0 && (readError == EINTR || readError == EAGAIN)) continue;
        // The wait said readable and the blocking read found nothing: the line was hung up (a pulled
        // cable reads as end of file, a pseudo-terminal whose master closed fails with EIO). Report it
        // once and end this loop; the removal of the device closes the port.
        reportDeviceGone(count < 0 ? readError : ENODEV);
        return;
    }
}

void PortSession::pinPoll(int knownWord) {
    do {
        int word = 0;
        if (::ioctl(fd_, TIOCMGET, &word) < 0) {
            const int error = errno;
            if (isDeviceGoneError(error) || error == ENOTTY || error == EINVAL) {
                reportDeviceGone(error);
                return;
            }
            handOverAndWait([this, error] { callbacks_.error(error); });
        } else if (((word ^ knownWord) & kInputLines) != 0) {
            knownWord = word;
            handOverAndWait([this, word] { callbacks_.lines(word); });
        }
    } while (!waitForStop(kPinPollMilliseconds));
}

}  // namespace strido
