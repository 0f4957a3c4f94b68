#pragma once

#include "core/blocking_hand_over.h"
#include "core/bytes.h"
#include "core/main_loop.h"
#include "core/wakeup_fd.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace strido {

// One open of a port as its background activities see it: the read loop and the modem-line poll run on
// their own threads and share only this object, never the port. They read through a duplicate of the
// port's descriptor that this object owns, so a descriptor number reused after the port closes can never
// be read by a loop that has not noticed the close yet. Nothing is handed to the main thread once the
// open has ended, and hand-overs go through the loop's handle, so a loop that is gone is never reached.
class PortSession : public std::enable_shared_from_this<PortSession> {
public:
    // Run on the main thread.
    struct Callbacks {
        std::function<void(const Bytes&)> data;
        std::function<void(int error)> error;
        std::function<void(int modemWord)> lines;
    };

    // Takes ownership of loopFd.
    PortSession(LoopHandle loop, int loopFd, Callbacks callbacks);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    void startReadLoop();
    // knownWord holds the input-line states the port shows now; the first tick compares against it.
    void startPinPoll(int knownWord);
    // Main thread: the open has ended; both activities stop at once instead of at their next time-out.
    void stop();
    bool isOpen() const;

    static int activityCount();

    // How often the read loop looks for a stop when the kernel gave it no wake-up descriptor.
    static constexpr int kReadWaitMilliseconds = 100;
    static constexpr int kPinPollMilliseconds = 10;
    static constexpr std::size_t kReadChunk = 1024;

private:
    void readLoop();
    void pinPoll(int knownWord);
    void handOver(MainLoop::Task task);
    void handOverAndWait(MainLoop::Task task);
    // A device that is gone is reported once per open, by whichever activity sees it first.
    void reportDeviceGone(int error);
    bool waitForStop(int milliseconds);
    void spawn(std::function<void(PortSession&)> body);

    const LoopHandle loop_;
    const int fd_;
    const Callbacks callbacks_;
    WakeupFd wakeup_;
    BlockingHandOver handOver_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool goneReported_ = false;
};

}  // namespace strido
