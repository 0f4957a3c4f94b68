#include "core/wakeup_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace strido {

WakeupFd::WakeupFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupFd::~WakeupFd() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeupFd::notify() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter already wakes every poller, so a failed write changes nothing.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

}  // namespace strido
