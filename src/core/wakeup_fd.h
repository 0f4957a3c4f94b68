#pragma once

namespace strido {

// An eventfd that a background thread polls next to its real descriptors, so that another thread can
// cut its wait short (a port closing, a monitor stopping) instead of letting it run out its time-out.
class WakeupFd {
public:
    WakeupFd();
    ~WakeupFd();
    WakeupFd(const WakeupFd&) = delete;
    WakeupFd& operator=(const WakeupFd&) = delete;

    // -1 when the kernel refused an eventfd; waits then simply run to their time-out.
    int fd() const { return fd_; }
    void notify();

private:
    int fd_;
};

}  // namespace strido
