#pragma once

#include "core/bytes.h"
#include "core/main_loop.h"
#include "device/tarnic_link.h"
#include "serial/serial_device_info.h"
#include "tools/watchsim/watch_protocol.h"
#include "tools/watchsim/watch_simulator.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace strido {
class PseudoTerminal;
class SerialPort;
}  // namespace strido

namespace strido::test {

// A watch in the test's own process: the watch simulator's protocol answers what the device manager
// sends through its link (InProcessWatchLink), and its answers reach the port's delegate as timers of
// the main loop, so they arrive on the loop's clock and nowhere else. On a virtual clock an answer is
// an event like any timer: it comes exactly when the clock reaches it, however busy the machine is.
//
// The watch still has a pseudo-terminal, only so that the port manager finds a device it can open
// under the watch's link name; nothing is ever written to or read from it. Its arrival and departure
// are told to whoever listens (setPlugHandler): the test fixture hands them to the port manager.
//
// Answers go out in order, one after the other, as on a serial line: with pacing at the line rate
// (baud / 10 bytes a second, in pieces of about 10 ms, or of chunkSize), after a request's own bytes
// would have arrived; an answer the protocol holds back (a late answer) holds back those behind it.
// Main thread only.
class InProcessWatch {
public:
    InProcessWatch(MainLoop& loop, WatchSimulatorOptions options);
    ~InProcessWatch();
    InProcessWatch(const InProcessWatch&) = delete;
    InProcessWatch& operator=(const InProcessWatch&) = delete;

    // Called on every plug and unplug, with the device as it was listed.
    using PlugHandler = std::function<void(InProcessWatch&, const SerialDeviceInfo& device, bool plugged)>;
    void setPlugHandler(PlugHandler handler) { plugHandler_ = std::move(handler); }

    // A replugged watch is a new device (a new pseudo-terminal), as a replugged cable is.
    void plug();
    void unplug();
    bool isPlugged() const { return plugged_; }
    // The device the port manager lists for it; its paths are empty while unplugged.
    const SerialDeviceInfo& device() const { return device_; }
    const std::string& linkName() const { return options_.linkName; }
    std::string slavePath() const { return device_.calloutPath; }

    // Bytes the manager wrote to the port at this line rate; false when unplugged.
    bool hear(const Bytes& data, unsigned rate);
    // Bytes from another client than the port (a test's own): the whole answer comes back at once.
    Bytes answerDirectly(const Bytes& data, unsigned rate);

    // The protocol's faults and state, as WatchSimulator offers them.
    WatchFaults& faults() { return protocol_.faults(); }
    void setSilenceAfterFrames(std::optional<unsigned> frames) { faults().silenceAfterFrames = frames; }
    void corruptNextEcho() { faults().corruptNextEcho = true; }
    void corruptEchoAfterFrames(unsigned frames) { faults().corruptEchoAfterFrames = frames; }
    void corruptEchoAfterFirmwareFrames(unsigned frames) { faults().corruptEchoAfterFirmwareFrames = frames; }
    void setHandshakeAnswerDelay(double seconds) { faults().handshakeAnswerDelay = seconds; }
    void setAgentIgnoresHandshake(bool on) { faults().agentIgnoresHandshake = on; }
    void setWrongAgentChecksum(bool on) { faults().wrongAgentChecksum = on; }
    void unplugAfterReadBlocks(std::optional<unsigned> blocks) { faults().unplugAfterReadBlocks = blocks; }
    void unplugAfterFirmwareFrames(std::optional<unsigned> frames) { faults().unplugAfterFirmwareFrames = frames; }
    void setBlockFault(BlockFaultKind kind, unsigned block, bool always = false) {
        faults().blockFault = BlockFault{kind, block, always};
    }
    void setLateAnswerDelay(double seconds) { faults().lateSeconds = seconds; }
    // The answer being held back goes out now.
    void releaseLateAnswer();
    void clearFaults() { faults() = WatchFaults{}; }
    void setEraseAnswer(EraseAnswer answer) { protocol_.setEraseAnswer(answer); }
    void setPacing(bool on) { pacing_ = on; }
    void setChunkSize(std::size_t bytes) { chunkSize_ = bytes; }

    Bytes memoryImage() const { return protocol_.memoryImage(); }
    std::map<std::uint32_t, Bytes> flash() const { return protocol_.flash(); }
    std::optional<Bytes> runIndexRecord() const { return protocol_.runIndexRecord(); }
    std::optional<ClockSetting> lastClockSetting() const { return protocol_.lastClockSetting(); }
    WatchCounters counters() const { return protocol_.counters(); }
    std::map<std::uint32_t, unsigned> readsPerAddress() const { return protocol_.readsPerAddress(); }
    bool inBootLoader() const { return protocol_.inBootLoader(); }
    bool agentRunning() const { return protocol_.agentRunning(); }
    // Answers queued or on their way.
    bool answering() const { return !line_.empty(); }

private:
    struct Answer {
        Bytes bytes;
        double readyAt = 0;  // when the request's own bytes were all there
        double delay = 0;    // held back this long before it starts
        double startAt = 0;
        std::size_t sent = 0;
    };

    void pump();
    void sendPiece();
    void deliver(const Bytes& bytes);
    double bytesPerSecond() const;
    void dropLine();
    MainLoop::TimerHandle after(double seconds, std::function<void()> fn);

    MainLoop& loop_;
    WatchSimulatorOptions options_;
    WatchProtocol protocol_;
    bool pacing_;
    std::size_t chunkSize_;
    std::unique_ptr<PseudoTerminal> pty_;
    SerialDeviceInfo device_;
    bool plugged_ = false;
    unsigned rate_ = 0;
    std::deque<Answer> line_;
    bool busy_ = false;
    MainLoop::TimerHandle timer_ = 0;
    bool holding_ = false;
    std::uint64_t generation_ = 0;
    PlugHandler plugHandler_;
};

// The device manager's link to the in-process watches: a write goes to the watch whose device the
// manager's port is, as long as that port is open; the rate is the port's own setting.
class InProcessWatchLink : public TarnicLink {
public:
    using PortSource = std::function<std::shared_ptr<SerialPort>()>;
    using WatchFinder = std::function<InProcessWatch*(const std::string& devicePath)>;

    InProcessWatchLink(PortSource port, WatchFinder find) : port_(std::move(port)), find_(std::move(find)) {}

    bool sendData(const Bytes& data) override;
    void setBaudRate(unsigned long rate) override;

private:
    PortSource port_;
    WatchFinder find_;
};

}  // namespace strido::test
