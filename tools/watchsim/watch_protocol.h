#pragma once

#include "core/bytes.h"
#include "tools/watchsim/flash_model.h"
#include "tools/watchsim/sentence_codec.h"
#include "tools/watchsim/watch_simulator.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// The client's line rate while some bytes arrived: the rate read just before they were read, and the
// one read before that; bytes sent just before a change are read after it. 0 when unknown.
struct LineRate {
    unsigned now = 0;
    unsigned before = 0;
    bool allows(unsigned rate) const { return now == 0 || now == rate || before == rate; }
};

// Something the watch does in response to received bytes.
struct WatchAction {
    enum class Kind { Answer, Unplug };
    Kind kind = Kind::Answer;
    Bytes bytes;                  // the answer
    std::size_t requestSize = 0;  // length of the request it answers, for pacing
    double delaySeconds = 0;      // held back this long before it starts
};

struct WatchFaults {
    std::optional<unsigned> silenceAfterFrames;
    bool corruptNextEcho = false;
    std::optional<unsigned> corruptEchoAfterFrames;
    std::optional<unsigned> corruptEchoAfterFirmwareFrames;
    std::optional<unsigned> lateEchoAfterFirmwareFrames;
    bool wrongAgentChecksum = false;
    std::size_t dropFromNextAnswer = 0;
    std::size_t surplusOnNextAnswer = 0;
    std::optional<unsigned> unplugAfterReadBlocks;
    std::optional<unsigned> unplugAfterFirmwareFrames;
    std::optional<BlockFault> blockFault;
    // Past the program's 3 s acknowledge time, and within the first 0.178 s of the quiet it then waits
    // for before asking again: the late answer lands while the retry is being prepared.
    double lateSeconds = 3.09;
    // How long the boot loader takes before it answers a handshake.
    double handshakeAnswerDelay = 0;
    // An agent that does not know the handshake: while it runs, a handshake gets no answer and the
    // agent keeps running, so a write can go on with it.
    bool agentIgnoresHandshake = false;
};

// The watch's side of the conversation, without any I/O: bytes in, actions out. The byte stream is
// parsed incrementally, so requests may arrive split over several calls or several in one call.
class WatchProtocol {
public:
    explicit WatchProtocol(const WatchSimulatorOptions& options);

    // Handles every complete request in the bytes received so far. Handling stops at an unplug,
    // which also drops whatever else had arrived.
    std::vector<WatchAction> receive(const std::uint8_t* data, std::size_t size, LineRate rate = {});
    // The cable was pulled: unread bytes are lost and the watch restarts its normal firmware.
    void linkLost();

    WatchFaults& faults() { return faults_; }
    void setEraseAnswer(EraseAnswer answer) { eraseAnswer_ = answer; }

    const Bytes& memoryImage() const { return memory_; }
    std::map<std::uint32_t, Bytes> flash() const { return flash_.writtenRuns(); }
    Bytes agentMemory(std::size_t length) const;
    const std::optional<Bytes>& runIndexRecord() const { return runIndexRecord_; }
    const std::optional<ClockSetting>& lastClockSetting() const { return clock_; }
    const WatchCounters& counters() const { return counters_; }
    // A5 reads answered (or dropped by a block fault), by the address asked for.
    const std::map<std::uint32_t, unsigned>& readsPerAddress() const { return readsPerAddress_; }
    bool inBootLoader() const { return bootLoader_; }
    bool agentRunning() const { return agentRunning_; }
    void countUnplug() { ++counters_.unplugs; }

private:
    struct FrameHeader {
        std::uint8_t command;
        std::uint32_t address;
        std::uint32_t length;
    };

    std::size_t parseNormalMode(std::size_t pos, std::vector<WatchAction>& actions);
    std::size_t parseBootLoaderMode(std::size_t pos, std::vector<WatchAction>& actions);
    // 0: more bytes needed; otherwise the bytes the handshake (or the noise before it) took.
    std::size_t parseHandshake(std::size_t pos, std::vector<WatchAction>& actions);

    void handleLine(const std::string& line, std::vector<WatchAction>& actions);
    void handleClock(const Sentence& sentence);
    void handleErase(std::vector<WatchAction>& actions, std::size_t requestSize);
    void handleFrame(const FrameHeader& header, const std::uint8_t* data, std::vector<WatchAction>& actions);
    void handleWrite(const FrameHeader& header, const std::uint8_t* data, std::vector<WatchAction>& actions);
    void handleChecksum(const FrameHeader& header, std::vector<WatchAction>& actions);
    void handleRead(const FrameHeader& header, std::vector<WatchAction>& actions);
    void handleJump(const FrameHeader& header, std::vector<WatchAction>& actions);
    // The block fault that hits this read of the activity memory, if any; a one-off fault is spent by it.
    std::optional<BlockFaultKind> blockFaultFor(std::uint32_t address);

    // Whether every byte of [pos, pos + size) may have been sent at this rate.
    bool sentAt(std::size_t pos, std::size_t size, unsigned rate) const;
    // Silence fault: true when the watch must not answer anything any more.
    bool silenced() const;
    void answer(Bytes bytes, std::size_t requestSize, bool isEcho, std::vector<WatchAction>& actions);
    static bool inAgentRam(std::uint32_t address, std::uint64_t length);
    std::uint8_t byteAt(std::uint32_t address) const;
    std::uint32_t sumOf(std::uint32_t address, std::uint32_t length) const;

    WatchSimulatorOptions options_;
    EraseAnswer eraseAnswer_;
    int memoryUsage_;
    Bytes memory_;
    Bytes agentRam_;
    FlashModel flash_;
    Bytes pending_;
    std::vector<LineRate> pendingRates_;  // one per byte of pending_
    bool bootLoader_ = false;
    bool agentRunning_ = false;
    WatchFaults faults_;
    std::optional<Bytes> runIndexRecord_;
    std::optional<ClockSetting> clock_;
    WatchCounters counters_;
    std::map<std::uint32_t, unsigned> readsPerAddress_;
};

}  // namespace strido
