#pragma once

#include "core/bytes.h"
#include "tools/watchsim/memory_image.h"
#include "tools/watchsim/block_fault.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace strido {

enum class EraseAnswer {
    Positive,  // "$PTSI1600,9,1*11\r\n", and the activity memory is wiped
    Negative,  // "$PTSI1600,9,0*10\r\n"
    Silent,    // no answer at all
};

struct WatchSimulatorOptions {
    // Information reply: "$PTSI510,1,<tz>,<fw>,<bl>,0,<model>*<cs>\r\n" with 7 fields, or without the
    // model field with 6.
    int infoFieldCount = 7;
    std::string modelCode = "KB42";
    std::string firmwareVersion = "1.00.18";
    std::string bootLoaderVersion = "1.00.05";
    std::string timeZone = "+08:00";
    int memoryUsage = 45;  // per cent, in the memory reply
    EraseAnswer eraseAnswer = EraseAnswer::Positive;

    // Answers are written in pieces of this many bytes (0: one write per answer).
    std::size_t chunkSize = 0;
    // Deliver answers at the line rate of the baud rate the client set (baud / 10 bytes per second),
    // and answer a request no sooner than its own bytes would have taken to arrive.
    bool pacing = false;

    std::string linkName = "SLAB_USBtoUART";
    // Empty: defaultDeviceDirectory().
    std::string deviceDirectory;

    MemoryImageOptions memory;
};

// The clock the watch was last given.
struct ClockSetting {
    std::string sentence;   // as received, from "$" up to the checksum, without CR LF
    std::uint32_t seconds;  // the hexadecimal time field
    std::string extraField; // "120" from a KA31 clock sentence, else empty
};

struct WatchCounters {
    unsigned sentences = 0;       // well-formed sentences with a right checksum
    unsigned badSentences = 0;    // lines refused for a wrong or missing checksum
    unsigned handshakes = 0;      // handshakes answered
    unsigned frames = 0;          // boot-loader frames seen (answered or not)
    unsigned agentWrites = 0;     // A1 frames into the agent RAM
    unsigned flashWrites = 0;     // A1 frames anywhere else
    unsigned checksums = 0;       // A4 frames answered
    unsigned reads = 0;           // A5 frames answered
    unsigned blockReads = 0;      // of which reads from the activity memory
    unsigned jumps = 0;           // A8 frames answered
    unsigned blockFaults = 0;     // reads of the activity memory a block fault hit
    unsigned erases = 0;          // positive erase answers
    unsigned unplugs = 0;         // unplugs, by call or by fault
    unsigned wrongRateSentences = 0;  // sentences ignored: not sent at 9600 baud
    unsigned wrongRateFrames = 0;     // handshakes and boot-loader frames ignored: not sent at 460800 baud
    std::uint64_t bytesAnswered = 0;
};

// STRIDORUN_DEVICE_DIR, else $XDG_RUNTIME_DIR/stridorun/devices, else /tmp/stridorun-<uid>/devices.
std::string defaultDeviceDirectory();

// A Tarnic watch on a pseudo-terminal. It answers the text sentences in normal mode, and after the
// handshake A0 0A 50 05 the boot-loader frames (A1 write, A4 checksum, A5 read, A8 start) until the
// start frame for 0x08001400 returns it to normal mode.
//
// Address map in boot-loader mode:
//   0x20000000..0x2000FFFF  agent RAM: written by A1, summed by A4, started by A8.
//   0x00000000..0x007FFFFF  the activity memory (memoryImage()), served by A5. Writes do not change
//                           it: they land in the flash model, so a fetch always matches the image.
//   0x08000000..            the firmware flash: a fixed pattern under whatever A1 wrote there.
//   anything else           reads 0xFF unless written.
// A5 reads and A1 writes outside the agent RAM need the agent running; until the agent start frame
// they get no answer at all, as the boot loader alone cannot serve them. A4 sums what A5 would read.
//
// Like a watch, it hears sentences only at 9600 baud and the handshake and frames only at 460800:
// anything the client sent at another rate is ignored and counted (WatchCounters). The rate of a
// byte is the client's setting when the byte was read; bytes read just after the client changed the
// setting may have been sent before the change, and count as sent at either rate.
//
// Every public member is thread-safe; fault switches may change while the watch runs.
class WatchSimulator {
public:
    explicit WatchSimulator(WatchSimulatorOptions options = {});
    ~WatchSimulator();
    WatchSimulator(const WatchSimulator&) = delete;
    WatchSimulator& operator=(const WatchSimulator&) = delete;

    // Opens the pseudo-terminal and starts the thread that serves it. Throws std::runtime_error.
    void start();
    // Creates the link <deviceDirectory>/<linkName> -> slave path; after an unplug a fresh
    // pseudo-terminal is opened first, as a replugged cable gives a new device. Throws
    // std::runtime_error when the folder cannot be made or the link name is taken by a live device.
    void plug();
    // Removes the link and closes the pseudo-terminal: the client's reads and writes fail from then on.
    void unplug();
    // Unplugs and ends the thread. Also done by the destructor.
    void stop();

    bool isPlugged() const;
    std::string slavePath() const;  // empty before start() and after an unplug
    std::string linkPath() const;
    std::string deviceDirectory() const;

    // Fault switches.
    // Answer this many more boot-loader frames, then answer nothing at all; nullopt switches it off.
    void setSilenceAfterFrames(std::optional<unsigned> frames);
    // Flip one header byte (the address's low byte) of the next A1, A5 or A8 echo.
    void corruptNextEcho();
    // Answer this many more boot-loader frames rightly, then flip that byte in the next echo.
    void corruptEchoAfterFrames(unsigned frames);
    // Echo this many more flash writes rightly, then flip that byte in the echo of the next one. Set
    // before a firmware write, it breaks the write at a known frame however the threads are scheduled.
    void corruptEchoAfterFirmwareFrames(unsigned frames);
    // Echo this many more flash writes at once, then hold the next echo back as a late answer
    // (setLateAnswerDelay, releaseLateAnswer): a firmware write stopped at a known frame.
    void holdEchoAfterFirmwareFrames(unsigned frames);
    // Answer a handshake this long after it arrived (0: at once).
    void setHandshakeAnswerDelay(std::chrono::milliseconds delay);
    // While the agent runs, give a handshake no answer and keep the agent running, as an agent that
    // does not know the handshake would.
    void setAgentIgnoresHandshake(bool on);
    // Answer A4 over the agent RAM with a sum one too high.
    void setWrongAgentChecksum(bool on);
    // Remove the last `count` bytes of the next answer, or add `count` bytes of 0xEE to it.
    void dropFromNextAnswer(std::size_t count);
    void addSurplusToNextAnswer(std::size_t count);
    // Serve this many more reads of the activity memory (or echo this many more flash writes), then
    // unplug on the next one instead of answering it.
    void unplugAfterReadBlocks(std::optional<unsigned> blocks);
    void unplugAfterFirmwareFrames(std::optional<unsigned> frames);
    // Spoils the answer to the first read of block `block` (address / 0x8000) of the activity memory,
    // or with `always` every read of it and of every block after it.
    void setBlockFault(BlockFaultKind kind, unsigned block, bool always = false);
    // How long a late answer is held back (default 3.09 s); a test on virtual time holds it for long
    // and lets it go with releaseLateAnswer() once the program has given up waiting.
    void setLateAnswerDelay(double seconds);
    void releaseLateAnswer();
    void clearFaults();

    void setEraseAnswer(EraseAnswer answer);
    void setPacing(bool on);
    void setChunkSize(std::size_t bytes);

    // Inspection.
    Bytes memoryImage() const;  // the current 8 MiB (all 0xFF after a positive erase)
    // Everything A1 wrote outside the agent RAM, joined into contiguous runs keyed by start address.
    std::map<std::uint32_t, Bytes> flash() const;
    Bytes agentMemory(std::size_t length) const;        // from 0x20000000
    std::optional<Bytes> runIndexRecord() const;        // the last write at 0x7000
    std::optional<ClockSetting> lastClockSetting() const;
    std::string lastClockSentence() const;              // empty before any clock sentence
    WatchCounters counters() const;
    // A5 reads by the address asked for (a dropped answer counts too).
    std::map<std::uint32_t, unsigned> readsPerAddress() const;
    bool inBootLoader() const;
    bool agentRunning() const;

    // Waits until `condition` holds, re-checking whenever the watch has handled a message or
    // changed its plug state; false on time-out. The condition may call the members above.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace strido
