/*
 * Runs a simulated watch behind a pseudo terminal. One serving thread polls an eventfd and the
 * terminal's master side, passes received bytes to WatchProtocol under the mutex, and writes the
 * resulting answers back, optionally paced at the terminal's baud rate. Other threads make
 * terminal and link changes through onThread, which queues a task and wakes the serving thread,
 * while fault and setting setters just take the mutex. Plugging, unplugging and each batch of
 * input bump an event counter that waitUntil sleeps on. Before start() runs the thread, queued
 * work runs inline on the caller.
 */
#include "tools/watchsim/watch_simulator.h"

#include "core/log.h"
#include "core/unique_fd.h"
#include "tools/watchsim/device_link.h"
#include "tools/watchsim/pseudo_terminal.h"
#include "tools/watchsim/watch_protocol.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace strido {

namespace {

using Clock = std::chrono::steady_clock;

// Paced answers without a chosen piece size go out in pieces of about 10 ms of line time, so a
// client sees a steady stream rather than one burst at the end.
constexpr double kPacedPieceSeconds = 0.01;

// Turns fractional seconds into a steady-clock offset, so 0.01 adds 10 ms to start.
Clock::time_point after(Clock::time_point start, double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// State shared by the public methods and the serving thread; the public class only forwards to it.
struct WatchSimulator::Impl {
    explicit Impl(WatchSimulatorOptions opts)
        : options(std::move(opts)),
          link(options.deviceDirectory.empty() ? defaultDeviceDirectory() : options.deviceDirectory,
               options.linkName),
          protocol(options),
          pacing(options.pacing),
          chunkSize(options.chunkSize) {}

    WatchSimulatorOptions options;
    DeviceLink link;

    // Guards the watch state and the settings below; never held while waiting on the line.
    mutable std::mutex mutex;
    // Read and changed only with `mutex` held, both by the serving thread and by the setters and
    // accessors.
    WatchProtocol protocol;
    // pacing and chunkSize are copied under the mutex once per batch of input, so a change applies
    // from the next bytes received.
    bool pacing;
    std::size_t chunkSize;
    bool plugged = false;
    std::string slavePath;

    // Owned by the serving thread once it runs; other threads reach them through onThread().
    std::unique_ptr<PseudoTerminal> pty;
    // Bumped whenever the terminal is opened or dropped; a wait or write that began under an older
    // value stops through stillServing.
    std::uint64_t ptyGeneration = 0;
    // The client's rate at the previous read.
    unsigned lastRate = 0;
    // Set only by the task that stop() queues, so the serve loop ends right after running that
    // batch of commands.
    bool quit = false;
    // Set by releaseLateAnswer(): the answer being held back goes out now.
    bool lateReleased = false;
    std::thread thread;
    UniqueFd wakeFd;
    std::mutex commandMutex;
    std::deque<std::packaged_task<void()>> commands;

    mutable std::mutex eventMutex;
    mutable std::condition_variable eventCv;
    // Counts state changes; waitUntil compares snapshots of it rather than relying on missed
    // notifications.
    std::uint64_t events = 0;

    // Runs fn on the serving thread and blocks until it has finished; done.get() rethrows anything
    // fn threw. Without a running thread fn runs on the caller. Calling it from the serving thread
    // itself would block forever, because the task only runs once that thread is back in
    // runCommands.
    template <typename Fn>
    void onThread(Fn fn) {
        if (!thread.joinable()) {
            fn();
            return;
        }
        std::packaged_task<void()> task(std::move(fn));
        auto done = task.get_future();
        {
            std::lock_guard lock(commandMutex);
            commands.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd.get(), &one, sizeof one);
        done.get();
    }

    void runCommands() {
        std::uint64_t count = 0;
        // Reading the non-blocking eventfd resets its count; several wake-ups collapse into one
        // drain.
        [[maybe_unused]] const auto drained = ::read(wakeFd.get(), &count, sizeof count);
        std::deque<std::packaged_task<void()>> pending;
        {
            std::lock_guard lock(commandMutex);
            // The tasks are swapped out and run without commandMutex held, so a task or another
            // thread can queue more meanwhile; those run on the next wake-up.
            pending.swap(commands);
        }
        for (auto& task : pending) task();
    }

    void notify() {
        std::lock_guard lock(eventMutex);
        ++events;
        eventCv.notify_all();
    }

    // A fresh terminal has no rate history, so lastRate starts at 0 (unknown) again; slavePath is
    // published under the mutex for the accessors.
    void openTerminal() {
        pty = PseudoTerminal::open();
        lastRate = 0;
        ++ptyGeneration;
        std::lock_guard lock(mutex);
        slavePath = pty->slavePath();
    }

    // Does nothing when already plugged; otherwise reuses the terminal opened by start(), or opens
    // a new one after an unplug dropped it.
    void doPlug() {
        if (plugged) return;
        if (!pty) openTerminal();
        link.create(pty->slavePath());
        {
            std::lock_guard lock(mutex);
            plugged = true;
        }
        Log::line("watchsim: plugged in as " + link.path() + " -> " + pty->slavePath());
        notify();
    }

    // Removes the link and closes the terminal, then resets the protocol. An unplug is counted
    // only when the watch was plugged, so stop() on an unplugged watch adds nothing to the
    // counters.
    void doUnplug() {
        link.remove();
        pty.reset();
        ++ptyGeneration;
        {
            std::lock_guard lock(mutex);
            protocol.linkLost();
            if (plugged) protocol.countUnplug();
            plugged = false;
            slavePath.clear();
        }
        notify();
    }

    // Serving loop: waits for a command or for input, and runs commands before reading, so a
    // queued unplug takes effect before more bytes are handled.
    void serve() {
        // The kernel may let a timed wait run late by the thread's timer slack (50 us by default);
        // two such waits per paced answer would add a noticeable share to a 6 ms frame exchange.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        while (!quit) {
            // Snapshot taken before polling: if a command run below replaced or dropped the
            // terminal, fds[1] refers to the old descriptor and its readiness must be ignored.
            const std::uint64_t generation = ptyGeneration;
            // Without a terminal the second entry is -1, which poll skips, so only commands wake
            // the loop.
            pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {pty ? pty->masterFd() : -1, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                Log::line(std::string("watchsim: poll failed: ") + std::strerror(errno));
                return;
            }
            if (fds[0].revents) runCommands();
            if (pty && generation == ptyGeneration && fds[1].revents) readInput();
        }
    }

    void readInput() {
        std::uint8_t buffer[65536];
        // The setting is read before the bytes: bytes written after a change are then never taken
        // for bytes of the rate before it.
        const unsigned rate = pty->baudRate();
        const ssize_t count = ::read(pty->masterFd(), buffer, sizeof buffer);
        if (count > 0) {
            handleInput(buffer, static_cast<std::size_t>(count), LineRate{rate, lastRate});
            // Kept after handling so the next read reports this rate as the one before it.
            lastRate = rate;
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            Log::line(std::string("watchsim: line lost: ") + std::strerror(errno));
            doUnplug();
        }
    }

    // The protocol runs under the mutex, but answers go out without it, so accessors and setters
    // are not blocked during paced waits. An Unplug action ends the batch, and any later actions
    // are dropped.
    void handleInput(const std::uint8_t* data, std::size_t size, LineRate rate) {
        std::vector<WatchAction> actions;
        bool paced = false;
        std::size_t piece = 0;
        {
            std::lock_guard lock(mutex);
            actions = protocol.receive(data, size, rate);
            paced = pacing;
            piece = chunkSize;
        }
        notify();
        for (const auto& action : actions) {
            if (action.kind == WatchAction::Kind::Unplug) {
                Log::line("watchsim: unplugged by fault");
                doUnplug();
                return;
            }
            if (!deliver(action, paced, piece)) return;
        }
    }

    // False once the terminal was replaced, dropped or the thread told to quit since `generation`
    // was taken.
    bool stillServing(std::uint64_t generation) const { return pty && !quit && generation == ptyGeneration; }

    // Waits for the deadline (or, given `early`, until a command sets it) while still obeying commands;
    // false when the line went away meanwhile.
    bool waitUntilTime(Clock::time_point deadline, std::uint64_t generation, const bool* early = nullptr) {
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline || (early != nullptr && *early)) return stillServing(generation);
            // Nanosecond waits: rounding every paced piece up to a whole millisecond would add a
            // millisecond to each short answer, a sixth of a firmware frame's line time.
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
            // Splits the remaining nanoseconds for ppoll; for example, 1,500,000 ns left becomes
            // {0 s, 1,500,000 ns}.
            const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            pollfd wake{wakeFd.get(), POLLIN, 0};
            // Commands are run as they arrive, so a test thread blocked in onThread, such as
            // releaseLateAnswer, is not held until the answer is out.
            if (::ppoll(&wake, 1, &wait, nullptr) > 0) runCommands();
            if (!stillServing(generation)) return false;
        }
    }

    // The master is written in a loop because a write may take only part of the bytes; any error
    // other than EINTR or EAGAIN ends the answer with false.
    bool writeAll(const std::uint8_t* data, std::size_t size, std::uint64_t generation) {
        while (size > 0) {
            const ssize_t written = ::write(pty->masterFd(), data, size);
            if (written > 0) {
                data += written;
                size -= static_cast<std::size_t>(written);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            // The client is not reading: wait for room, still obeying commands.
            pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {pty->masterFd(), POLLOUT, 0}};
            if (::poll(fds, 2, -1) > 0 && fds[0].revents) runCommands();
            if (!stillServing(generation)) return false;
        }
        return true;
    }

    // Line time assumes 10 bits per byte. Worked case at 115200 baud: 11520 bytes/s, an 8-byte
    // request moves start about 0.69 ms ahead, pieces are 115 bytes, and a 300-byte answer goes
    // out as 115, 115 and 70 bytes at start + 10.0, 20.0 and 26.0 ms.
    bool deliver(const WatchAction& action, bool paced, std::size_t piece) {
        const std::uint64_t generation = ptyGeneration;
        const double bytesPerSecond = paced ? pty->baudRate() / 10.0 : 0.0;
        // The answer's line time runs from the moment the request would have arrived, not from when
        // this thread woke up after it: a late wake-up must not be added to every answer.
        auto start = bytesPerSecond > 0 ? after(Clock::now(), action.requestSize / bytesPerSecond) : Clock::now();
        if (action.delaySeconds > 0) {
            // Held back: whatever the client sends meanwhile waits on the line until this answer is out.
            lateReleased = false;
            const auto held = after(start, action.delaySeconds);
            if (!waitUntilTime(held, generation, &lateReleased)) return false;
            // An early release starts the answer now; a wake-up later than the deadline still
            // counts line time from the deadline, so the oversleep is not added.
            start = std::min(held, Clock::now());
        }
        if (bytesPerSecond > 0 && !waitUntilTime(start, generation)) return false;
        const Bytes& bytes = action.bytes;
        // Unpaced with no chosen size, the whole answer is one write; the max with 1 keeps the
        // loop moving even for very low rates.
        if (piece == 0)
            piece = bytesPerSecond > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(bytesPerSecond * kPacedPieceSeconds))
                                       : std::max<std::size_t>(1, bytes.size());
        for (std::size_t sent = 0; sent < bytes.size();) {
            const std::size_t count = std::min(piece, bytes.size() - sent);
            // A paced piece goes out when its last byte would have crossed the line.
            if (bytesPerSecond > 0 && !waitUntilTime(after(start, (sent + count) / bytesPerSecond), generation))
                return false;
            if (!writeAll(bytes.data() + sent, count, generation)) return false;
            sent += count;
        }
        return true;
    }
};

WatchSimulator::WatchSimulator(WatchSimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stopping here unplugs and joins the thread before the Impl is freed.
WatchSimulator::~WatchSimulator() { stop(); }

// Does nothing while the thread runs. The eventfd is non-blocking so runCommands' drain cannot
// hang. The terminal is opened before the thread exists, so slavePath() has a value as soon as
// start() returns. quit is reset so start() works again after stop().
void WatchSimulator::start() {
    if (impl_->thread.joinable()) return;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    impl_->wakeFd = UniqueFd(wake);
    if (!impl_->pty) impl_->openTerminal();
    impl_->quit = false;
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

void WatchSimulator::plug() {
    impl_->onThread([impl = impl_.get()] { impl->doPlug(); });
}

void WatchSimulator::unplug() {
    impl_->onThread([impl = impl_.get()] { impl->doUnplug(); });
}

// Unplug and quit share one task, so the loop exits right after it. Without a running thread the
// task runs inline and there is nothing to join.
void WatchSimulator::stop() {
    impl_->onThread([impl = impl_.get()] {
        impl->doUnplug();
        impl->quit = true;
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool WatchSimulator::isPlugged() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->plugged;
}

std::string WatchSimulator::slavePath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->slavePath;
}

std::string WatchSimulator::linkPath() const { return impl_->link.path(); }

std::string WatchSimulator::deviceDirectory() const {
    return impl_->options.deviceDirectory.empty() ? defaultDeviceDirectory() : impl_->options.deviceDirectory;
}

// Fault setters only take the mutex; the serving thread reads faults under the same mutex, so a
// change applies to the next bytes received.
void WatchSimulator::setSilenceAfterFrames(std::optional<unsigned> frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().silenceAfterFrames = frames;
}

void WatchSimulator::corruptNextEcho() {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().corruptNextEcho = true;
}

void WatchSimulator::corruptEchoAfterFrames(unsigned frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().corruptEchoAfterFrames = frames;
}

void WatchSimulator::corruptEchoAfterFirmwareFrames(unsigned frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().corruptEchoAfterFirmwareFrames = frames;
}

void WatchSimulator::holdEchoAfterFirmwareFrames(unsigned frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().lateEchoAfterFirmwareFrames = frames;
}

void WatchSimulator::setHandshakeAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    // Stored as seconds, so 250 ms becomes 0.25.
    impl_->protocol.faults().handshakeAnswerDelay = std::chrono::duration<double>(delay).count();
}

void WatchSimulator::setAgentIgnoresHandshake(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().agentIgnoresHandshake = on;
}

void WatchSimulator::setWrongAgentChecksum(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().wrongAgentChecksum = on;
}

void WatchSimulator::dropFromNextAnswer(std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().dropFromNextAnswer = count;
}

void WatchSimulator::addSurplusToNextAnswer(std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().surplusOnNextAnswer = count;
}

void WatchSimulator::unplugAfterReadBlocks(std::optional<unsigned> blocks) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().unplugAfterReadBlocks = blocks;
}

void WatchSimulator::unplugAfterFirmwareFrames(std::optional<unsigned> frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().unplugAfterFirmwareFrames = frames;
}

void WatchSimulator::setBlockFault(BlockFaultKind kind, unsigned block, bool always) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().blockFault = BlockFault{kind, block, always};
}

void WatchSimulator::setLateAnswerDelay(double seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.faults().lateSeconds = seconds;
}

// Goes through the serving thread because lateReleased is read there without the mutex; the
// pending wait wakes on the eventfd and sees the flag on its next check.
void WatchSimulator::releaseLateAnswer() {
    impl_->onThread([impl = impl_.get()] { impl->lateReleased = true; });
}

void WatchSimulator::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    // Resets every fault, lateSeconds back to 3.09 and handshakeAnswerDelay back to 0 included.
    impl_->protocol.faults() = WatchFaults{};
}

void WatchSimulator::setEraseAnswer(EraseAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->protocol.setEraseAnswer(answer);
}

void WatchSimulator::setPacing(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->pacing = on;
}

void WatchSimulator::setChunkSize(std::size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->chunkSize = bytes;
}

Bytes WatchSimulator::memoryImage() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.memoryImage();
}

std::map<std::uint32_t, Bytes> WatchSimulator::flash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.flash();
}

Bytes WatchSimulator::agentMemory(std::size_t length) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.agentMemory(length);
}

std::optional<Bytes> WatchSimulator::runIndexRecord() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.runIndexRecord();
}

std::optional<ClockSetting> WatchSimulator::lastClockSetting() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.lastClockSetting();
}

std::string WatchSimulator::lastClockSentence() const {
    std::lock_guard lock(impl_->mutex);
    const auto& clock = impl_->protocol.lastClockSetting();
    // Empty when no clock sentence has been received.
    return clock ? clock->sentence : std::string();
}

WatchCounters WatchSimulator::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.counters();
}

std::map<std::uint32_t, unsigned> WatchSimulator::readsPerAddress() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.readsPerAddress();
}

bool WatchSimulator::inBootLoader() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.inBootLoader();
}

bool WatchSimulator::agentRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->protocol.agentRunning();
}

// The counter is read before the condition is checked, so a change that lands between the check
// and the wait makes the wait return at once rather than be missed. Only notify() wakes it, so a
// condition that turns true without one is seen only at the deadline, where it is checked one last
// time.
bool WatchSimulator::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(impl_->eventMutex);
            seen = impl_->events;
        }
        if (condition()) return true;
        std::unique_lock lock(impl_->eventMutex);
        if (!impl_->eventCv.wait_until(lock, deadline, [&] { return impl_->events != seen; })) return condition();
    }
}

}  // namespace strido
