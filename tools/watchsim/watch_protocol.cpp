/*
 * Simulates the watch's side of the serial link. receive buffers incoming bytes together with the
 * line rate each came at, and hands them to one of two parsers: text sentences at 9600 baud in
 * normal mode, or frames with a 9-byte header at 460800 baud once a handshake has switched to
 * boot-loader mode. Each request turns into WatchActions: answers carrying the size of the request
 * they reply to, possibly delayed, or an unplug. Writes into agent RAM followed by a jump there
 * start the agent, which alone allows reads, and writes and checksums outside agent RAM. Faults in
 * faults_ are spent as frames pass; counters_ records what arrived.
 */
#include "tools/watchsim/watch_protocol.h"

#include "core/log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace strido {

namespace {

constexpr std::array<std::uint8_t, 4> kHandshake{0xA0, 0x0A, 0x50, 0x05};
constexpr std::array<std::uint8_t, 4> kHandshakeAnswer{0x5F, 0xF5, 0xAF, 0xFA};

// Every frame starts with the command byte, a little-endian 32-bit address and a 32-bit length, 9
// bytes in all. Only write frames carry data after the header, length bytes of it.
constexpr std::uint8_t kWrite = 0xA1;
constexpr std::uint8_t kChecksum = 0xA4;
constexpr std::uint8_t kRead = 0xA5;
constexpr std::uint8_t kJump = 0xA8;
constexpr std::size_t kHeaderSize = 9;

// Agent RAM is the 64 KiB from 0x20000000. A jump to kAgentAddress starts the agent, and a jump to
// kFirmwareStart leaves the boot loader. The flash model covers 16 MiB from kFlashBase. A firmware
// write to exactly kRunIndexAddress is also kept as runIndexRecord_.
constexpr std::uint32_t kAgentAddress = 0x20000000;
constexpr std::size_t kAgentRamSize = 0x10000;
constexpr std::uint32_t kFirmwareStart = 0x08001400;
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kFlashSize = 0x01000000;
constexpr std::uint32_t kRunIndexAddress = 0x7000;

// Longer write frames, or reads, than the agent could buffer are line noise, not requests.
constexpr std::uint32_t kMaxWriteLength = 4096;
constexpr std::uint32_t kMaxReadLength = 0x10000;
// A sentence longer than this without CR LF is noise.
constexpr std::size_t kMaxLineLength = 256;

constexpr std::uint8_t kSurplusByte = 0xEE;
constexpr std::size_t kBlockFaultSurplus = 8;
// The block that block faults count in: the program's read size.
constexpr std::uint32_t kBlockFaultUnit = 0x8000;

// Sentences count only when every byte came at 9600 baud, and frames and handshakes only at
// 460800.
constexpr unsigned kSentenceRate = 9600;
constexpr unsigned kBootLoaderRate = 460800;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the untouched firmware flash reads as, so that sums over it are not trivially zero.
std::uint8_t firmwarePattern(std::uint32_t address) {
    // The value depends on the address alone, so the same address always reads the same.
    return static_cast<std::uint8_t>((address * 0x9E3779B1u) >> 24);
}

std::uint8_t flashBase(std::uint32_t address) {
    // Outside 0x08000000..0x08FFFFFF, unwritten bytes read as erased 0xFF.
    if (address >= kFlashBase && address - kFlashBase < kFlashSize) return firmwarePattern(address);
    return 0xFF;
}

// Builds the 9-byte header that begins every echo.
Bytes frameHeader(std::uint8_t command, std::uint32_t address, std::uint32_t length) {
    Bytes header{command};
    putLe32(header, address);
    putLe32(header, length);
    return header;
}

std::optional<std::uint32_t> parseHexTime(const std::string& text) {
    // One to eight hex digits, so the value always fits in 32 bits. The first-character check
    // rejects a leading space or sign, which strtoul would otherwise skip. "5F5E100" gives
    // 100000000.
    if (text.empty() || text.size() > 8) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Counts one frame off a fault that waits for frames; true, and the fault spent, when none were left.
bool countedDown(std::optional<unsigned>& left) {
    if (!left) return false;
    if (*left == 0) {
        left.reset();
        return true;
    }
    --*left;
    return false;
}

}  // namespace

WatchProtocol::WatchProtocol(const WatchSimulatorOptions& options)
    : options_(options),
      eraseAnswer_(options.eraseAnswer),
      memoryUsage_(options.memoryUsage),
      memory_(makeMemoryImage(options.memory)),
      agentRam_(kAgentRamSize, 0xFF),
      flash_(flashBase) {}

// Each parser returns how many bytes it consumed, with 0 meaning it needs more. Unconsumed bytes
// and their rates stay buffered for the next call.
std::vector<WatchAction> WatchProtocol::receive(const std::uint8_t* data, std::size_t size, LineRate rate) {
    pending_.insert(pending_.end(), data, data + size);
    pendingRates_.insert(pendingRates_.end(), size, rate);
    std::vector<WatchAction> actions;
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const std::size_t taken = bootLoader_ ? parseBootLoaderMode(pos, actions) : parseNormalMode(pos, actions);
        if (taken == 0) break;
        pos += taken;
        // An unplug drops the link: linkLost discards every buffered byte, parsed or not, and no
        // further actions follow.
        if (!actions.empty() && actions.back().kind == WatchAction::Kind::Unplug) {
            linkLost();
            return actions;
        }
    }
    // pending_ and pendingRates_ are trimmed together, so each byte keeps the rate it arrived at.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    pendingRates_.erase(pendingRates_.begin(), pendingRates_.begin() + static_cast<std::ptrdiff_t>(pos));
    return actions;
}

// pos + size must lie within the buffer, and every byte in that range must allow the rate.
bool WatchProtocol::sentAt(std::size_t pos, std::size_t size, unsigned rate) const {
    return std::all_of(pendingRates_.begin() + static_cast<std::ptrdiff_t>(pos),
                       pendingRates_.begin() + static_cast<std::ptrdiff_t>(pos + size),
                       [rate](const LineRate& r) { return r.allows(rate); });
}

// Returns to normal mode with no agent running; memory, flash, faults and counters are kept.
void WatchProtocol::linkLost() {
    pending_.clear();
    pendingRates_.clear();
    bootLoader_ = false;
    agentRunning_ = false;
}

// The length is clamped to the 64 KiB of agent RAM.
Bytes WatchProtocol::agentMemory(std::size_t length) const {
    return Bytes(agentRam_.begin(), agentRam_.begin() + static_cast<std::ptrdiff_t>(std::min(length, agentRam_.size())));
}

std::size_t WatchProtocol::parseNormalMode(std::size_t pos, std::vector<WatchAction>& actions) {
    const std::uint8_t first = pending_[pos];
    if (first == kHandshake[0]) return parseHandshake(pos, actions);
    // Anything other than '$' or the first handshake byte is noise and is dropped one byte at a
    // time.
    if (first != '$') return 1;
    for (std::size_t i = pos + 1; i < pending_.size() && i - pos < kMaxLineLength; ++i) {
        // A new "$" before the line ended: the start was a fragment; resynchronise on the new one.
        if (pending_[i] == '$') return i - pos;
        // Example: for "$A*41\r\n" the '\n' lies 6 bytes past pos, so 7 bytes are consumed and
        // handleLine gets "$A*41" without CR LF.
        if (pending_[i] == '\n' && pending_[i - 1] == '\r') {
            if (!sentAt(pos, i + 1 - pos, kSentenceRate)) {
                ++counters_.wrongRateSentences;
                Log::line("watchsim: ignored a sentence not sent at 9600 baud");
                return i + 1 - pos;
            }
            handleLine(std::string(pending_.begin() + static_cast<std::ptrdiff_t>(pos),
                                   pending_.begin() + static_cast<std::ptrdiff_t>(i - 1)),
                       actions);
            return i + 1 - pos;
        }
    }
    // With no line end yet, the parser waits while fewer than 256 bytes have arrived. Otherwise it
    // drops the '$' and rescans from the next byte, since a line end 256 or more bytes away is
    // never searched for.
    return pending_.size() - pos < kMaxLineLength ? 0 : 1;
}

std::size_t WatchProtocol::parseHandshake(std::size_t pos, std::vector<WatchAction>& actions) {
    // Only the bytes that have arrived are compared: A0 0A waits for more, while A0 0B drops the
    // first byte as noise.
    const std::size_t available = std::min(pending_.size() - pos, kHandshake.size());
    if (!std::equal(kHandshake.begin(), kHandshake.begin() + static_cast<std::ptrdiff_t>(available),
                    pending_.begin() + static_cast<std::ptrdiff_t>(pos)))
        return 1;
    if (available < kHandshake.size()) return 0;
    if (!sentAt(pos, kHandshake.size(), kBootLoaderRate)) {
        ++counters_.wrongRateFrames;
        Log::line("watchsim: ignored a handshake not sent at 460800 baud");
        return kHandshake.size();
    }
    // A silenced watch consumes the handshake without answering it.
    if (silenced()) return kHandshake.size();
    if (agentRunning_ && faults_.agentIgnoresHandshake) {
        Log::line("watchsim: the running agent ignored a handshake");
        return kHandshake.size();
    }
    // The boot loader takes over from here; an agent from an earlier session is gone.
    bootLoader_ = true;
    agentRunning_ = false;
    ++counters_.handshakes;
    answer(Bytes(kHandshakeAnswer.begin(), kHandshakeAnswer.end()), kHandshake.size(), false, actions);
    // The handshake answer can be held back by the configured delay.
    actions.back().delaySeconds = faults_.handshakeAnswerDelay;
    return kHandshake.size();
}

std::size_t WatchProtocol::parseBootLoaderMode(std::size_t pos, std::vector<WatchAction>& actions) {
    const std::uint8_t command = pending_[pos];
    if (command == kHandshake[0]) return parseHandshake(pos, actions);
    // Bytes that start no known frame are skipped one by one until a command byte lines up.
    if (command != kWrite && command != kChecksum && command != kRead && command != kJump) return 1;
    // Frames other than writes are header only, whatever their length field says.
    if (pending_.size() - pos < kHeaderSize) return 0;
    const FrameHeader header{command, getLe32(&pending_[pos + 1]), getLe32(&pending_[pos + 5])};
    std::size_t frameSize = kHeaderSize;
    if (command == kWrite) {
        // An oversized length marks the header as noise. Only the command byte is dropped, so a
        // real frame starting inside it can still be found.
        if (header.length > kMaxWriteLength) return 1;
        frameSize += header.length;
        if (pending_.size() - pos < frameSize) return 0;
    }
    if (!sentAt(pos, frameSize, kBootLoaderRate)) {
        ++counters_.wrongRateFrames;
        Log::format("watchsim: ignored a %02X frame not sent at 460800 baud", command);
        return frameSize;
    }
    // data points into pending_, which stays untouched until the parse loop in receive() ends.
    handleFrame(header, &pending_[pos + kHeaderSize], actions);
    return frameSize;
}

void WatchProtocol::handleLine(const std::string& line, std::vector<WatchAction>& actions) {
    const auto sentence = parseSentence(line);
    if (!sentence) {
        ++counters_.badSentences;
        Log::line("watchsim: refused sentence " + line);
        return;
    }
    ++counters_.sentences;
    if (silenced()) return;
    const auto& fields = sentence->fields;
    // The line arrived without its CR LF, yet the answer replies to the whole request, CR LF
    // included.
    const std::size_t requestSize = line.size() + 2;
    if (fields[0] == "PTSI510") {
        std::string body = "PTSI510,1," + options_.timeZone + "," + options_.firmwareVersion + "," +
                           options_.bootLoaderVersion + ",0";
        // The answer has six fields, plus the model code when infoFieldCount is not 6.
        if (options_.infoFieldCount != 6) body += "," + options_.modelCode;
        answer(toBytes(makeSentence(body)), requestSize, false, actions);
    } else if (fields[0] == "PTSI1600" && fields.size() == 2 && fields[1] == "8") {
        answer(toBytes(makeSentence(strprintf("PTSI1600,8,%d", memoryUsage_))), requestSize, false, actions);
    } else if (fields[0] == "PTSI1600" && fields.size() == 2 && fields[1] == "9") {
        handleErase(actions, requestSize);
    } else if (fields[0] == "PTSI998") {
        // Clock sentences update clock_ but get no answer. Sentences with any other first field
        // are counted and otherwise ignored.
        handleClock(*sentence);
    }
}

void WatchProtocol::handleClock(const Sentence& sentence) {
    const auto& fields = sentence.fields;
    // Only "PTSI998,0,<hex seconds>" with an optional fourth field is accepted. For example
    // "$PTSI998,0,5F5E100*hh" stores 100000000 seconds and an empty fourth field. Anything else
    // leaves clock_ unchanged.
    if (fields.size() < 3 || fields.size() > 4 || fields[1] != "0") return;
    const auto seconds = parseHexTime(fields[2]);
    if (!seconds) return;
    clock_ = ClockSetting{sentence.text, *seconds, fields.size() == 4 ? fields[3] : std::string()};
}

void WatchProtocol::handleErase(std::vector<WatchAction>& actions, std::size_t requestSize) {
    // Positive wipes the activity memory to 0xFF and reports usage 0. Negative refuses and leaves
    // the memory as it is. Silent consumes the request without answering.
    switch (eraseAnswer_) {
    case EraseAnswer::Positive:
        std::fill(memory_.begin(), memory_.end(), 0xFF);
        memoryUsage_ = 0;
        ++counters_.erases;
        answer(toBytes(makeSentence("PTSI1600,9,1")), requestSize, false, actions);
        break;
    case EraseAnswer::Negative:
        answer(toBytes(makeSentence("PTSI1600,9,0")), requestSize, false, actions);
        break;
    case EraseAnswer::Silent:
        break;
    }
}

void WatchProtocol::handleFrame(const FrameHeader& header, const std::uint8_t* data,
                                std::vector<WatchAction>& actions) {
    // Frames are counted even while the watch is silenced.
    ++counters_.frames;
    if (silenced()) return;
    // With silenceAfterFrames = 2, the next two frames are answered and bring the count to 0.
    // Every frame, handshake and sentence after that goes unanswered.
    if (faults_.silenceAfterFrames) --*faults_.silenceAfterFrames;
    // The corruption is armed here and spent by the next echo that answer() sends.
    if (countedDown(faults_.corruptEchoAfterFrames)) faults_.corruptNextEcho = true;
    switch (header.command) {
    case kWrite: handleWrite(header, data, actions); break;
    case kChecksum: handleChecksum(header, actions); break;
    case kRead: handleRead(header, actions); break;
    case kJump: handleJump(header, actions); break;
    }
}

void WatchProtocol::handleWrite(const FrameHeader& header, const std::uint8_t* data,
                                std::vector<WatchAction>& actions) {
    Bytes echo = frameHeader(kWrite, header.address, header.length);
    echo.insert(echo.end(), data, data + header.length);
    // Agent RAM takes writes whether or not an agent is running. Writes to other addresses need a
    // running agent and otherwise get no answer at all.
    if (inAgentRam(header.address, header.length)) {
        std::copy_n(data, header.length, agentRam_.begin() + (header.address - kAgentAddress));
        ++counters_.agentWrites;
        const std::size_t requestSize = echo.size();
        answer(std::move(echo), requestSize, true, actions);
        return;
    }
    if (!agentRunning_) return;
    // Works like countedDown, but when the count is spent, this frame is not written and the link
    // is unplugged instead.
    if (auto& left = faults_.unplugAfterFirmwareFrames) {
        if (*left == 0) {
            left.reset();
            actions.push_back({WatchAction::Kind::Unplug, {}, 0});
            return;
        }
        --*left;
    }
    flash_.write(header.address, data, header.length);
    ++counters_.flashWrites;
    if (countedDown(faults_.corruptEchoAfterFirmwareFrames)) faults_.corruptNextEcho = true;
    const bool late = countedDown(faults_.lateEchoAfterFirmwareFrames);
    if (header.address == kRunIndexAddress) runIndexRecord_ = Bytes(data, data + header.length);
    const std::size_t requestSize = echo.size();
    answer(std::move(echo), requestSize, true, actions);
    // The delay applies to the echo just queued.
    if (late) actions.back().delaySeconds = faults_.lateSeconds;
}

void WatchProtocol::handleChecksum(const FrameHeader& header, std::vector<WatchAction>& actions) {
    const bool overAgent = inAgentRam(header.address, header.length);
    // Checksums over agent RAM work without a running agent; checksums anywhere else need one.
    if (!overAgent && !agentRunning_) return;
    // A 32-bit byte sum that wraps. wrongAgentChecksum adds one, but only when the range lies in
    // agent RAM.
    std::uint32_t sum = sumOf(header.address, header.length);
    if (overAgent && faults_.wrongAgentChecksum) ++sum;
    ++counters_.checksums;
    Bytes reply{kChecksum};
    putLe32(reply, header.address);
    putLe32(reply, sum);
    // The reply is not marked as an echo, so corruptNextEcho leaves it alone; it answers a 9-byte
    // frame.
    answer(std::move(reply), kHeaderSize, false, actions);
}

void WatchProtocol::handleRead(const FrameHeader& header, std::vector<WatchAction>& actions) {
    if (!agentRunning_ || header.length > kMaxReadLength) return;
    std::optional<BlockFaultKind> fault;
    // Only reads below 8 MiB are activity-memory block reads. These count toward
    // unplugAfterReadBlocks and may take a block fault; reads of flash and agent RAM do neither.
    if (header.address < kActivityMemorySize) {
        if (auto& left = faults_.unplugAfterReadBlocks) {
            if (*left == 0) {
                left.reset();
                actions.push_back({WatchAction::Kind::Unplug, {}, 0});
                return;
            }
            --*left;
        }
        ++counters_.blockReads;
        fault = blockFaultFor(header.address);
    }
    // Reads are counted per address even when the fault drops them.
    ++readsPerAddress_[header.address];
    if (fault) ++counters_.blockFaults;
    if (fault == BlockFaultKind::Drop) return;
    Bytes reply = frameHeader(kRead, header.address, header.length);
    reply.reserve(kHeaderSize + header.length + kBlockFaultSurplus);
    for (std::uint32_t i = 0; i < header.length; ++i) reply.push_back(byteAt(header.address + i));
    // Halves the whole reply, header included: a 32 KiB read gives 9 + 32768 = 32777 bytes, cut to
    // 16388.
    if (fault == BlockFaultKind::CutShort) reply.resize(reply.size() / 2);
    // Byte 1 is the lowest byte of the echoed address.
    if (fault == BlockFaultKind::CorruptHeader) reply[1] ^= 0xFF;
    // Flips the lowest bit of the middle data byte, at offset 9 + 16384 for a 32 KiB read.
    if (fault == BlockFaultKind::CorruptData && header.length > 0) reply[kHeaderSize + header.length / 2] ^= 0x01;
    if (fault == BlockFaultKind::Surplus) reply.insert(reply.end(), kBlockFaultSurplus, kSurplusByte);
    ++counters_.reads;
    answer(std::move(reply), kHeaderSize, true, actions);
    if (fault == BlockFaultKind::Late) actions.back().delaySeconds = faults_.lateSeconds;
}

std::optional<BlockFaultKind> WatchProtocol::blockFaultFor(std::uint32_t address) {
    auto& fault = faults_.blockFault;
    if (!fault) return std::nullopt;
    // Example: address 0x18000 is block 3.
    const unsigned block = address / kBlockFaultUnit;
    const BlockFaultKind kind = fault->kind;
    // Blocks are compared by number, so with block 3, reads at 0x18000 and 0x20000 both fault, and
    // the fault is never spent.
    if (fault->always) return block >= fault->block ? std::optional(kind) : std::nullopt;
    if (block != fault->block) return std::nullopt;
    // A one-off fault is spent by the first read of its block.
    fault.reset();
    return kind;
}


void WatchProtocol::handleJump(const FrameHeader& header, std::vector<WatchAction>& actions) {
    ++counters_.jumps;
    // The echo goes out before the mode changes. Jumps to any other address are answered and
    // change nothing.
    answer(frameHeader(kJump, header.address, header.length), kHeaderSize, true, actions);
    if (header.address == kAgentAddress) {
        agentRunning_ = true;
    } else if (header.address == kFirmwareStart) {
        // After leaving the boot loader, later bytes are parsed as sentences again.
        bootLoader_ = false;
        agentRunning_ = false;
    }
}

bool WatchProtocol::silenced() const {
    // Once the frame countdown has reached 0, the watch answers nothing more.
    return faults_.silenceAfterFrames && *faults_.silenceAfterFrames == 0;
}

void WatchProtocol::answer(Bytes bytes, std::size_t requestSize, bool isEcho, std::vector<WatchAction>& actions) {
    // Faults apply in this order, each spent by one answer: corrupting byte 1 of an echo, dropping
    // bytes from the end, then appending 0xEE bytes. Dropping 3 from a 9-byte answer leaves 6;
    // dropping more than the answer holds leaves it empty.
    if (isEcho && faults_.corruptNextEcho && bytes.size() > 1) {
        bytes[1] ^= 0xFF;
        faults_.corruptNextEcho = false;
    }
    if (faults_.dropFromNextAnswer) {
        bytes.resize(bytes.size() - std::min(bytes.size(), faults_.dropFromNextAnswer));
        faults_.dropFromNextAnswer = 0;
    }
    if (faults_.surplusOnNextAnswer) {
        bytes.insert(bytes.end(), faults_.surplusOnNextAnswer, kSurplusByte);
        faults_.surplusOnNextAnswer = 0;
    }
    counters_.bytesAnswered += bytes.size();
    actions.push_back({WatchAction::Kind::Answer, std::move(bytes), requestSize});
}

bool WatchProtocol::inAgentRam(std::uint32_t address, std::uint64_t length) {
    // The length is 64-bit so the end of the range cannot wrap: 0x2000FFF0 with length 16 fits,
    // but with length 17 it does not.
    return address >= kAgentAddress && address - kAgentAddress + length <= kAgentRamSize;
}

std::uint8_t WatchProtocol::byteAt(std::uint32_t address) const {
    // Activity memory is checked first, then agent RAM, then the flash model, which falls back to
    // the firmware pattern or 0xFF.
    if (address < memory_.size()) return memory_[address];
    if (inAgentRam(address, 1)) return agentRam_[address - kAgentAddress];
    return flash_.read(address);
}

std::uint32_t WatchProtocol::sumOf(std::uint32_t address, std::uint32_t length) const {
    std::uint32_t sum = 0;
    // Both the sum and the address wrap at 32 bits.
    for (std::uint64_t i = 0; i < length; ++i) sum += byteAt(static_cast<std::uint32_t>(address + i));
    return sum;
}

}  // namespace strido
