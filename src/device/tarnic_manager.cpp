#include "device/tarnic_manager.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "core/resource_paths.h"
#include "device/serial_port_link.h"
#include "device/tarnic_sentence.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

namespace strido {
namespace {

const Bytes kHandshake{0xA0, 0x0A, 0x50, 0x05};
const Bytes kHandshakeAnswer{0x5F, 0xF5, 0xAF, 0xFA};

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Printable ASCII and line ends only: a piece of one of the watch's text sentences.
bool isSentenceText(const Bytes& chunk) {
    return std::all_of(chunk.begin(), chunk.end(),
                       [](std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n'; });
}

}  // namespace

TarnicManager::TarnicManager(MainLoop& loop, SerialPortManager* portManager, UserNotificationCenter* notifications,
                             std::string applicationFolder)
    : loop_(loop),
      notifications_(notifications),
      applicationFolder_(std::move(applicationFolder)),
      exchange_(loop, std::make_shared<SerialPortLink>([this] { return serialPort_.lock(); })) {
    setSerialPortManager(portManager);
    auto& center = NotificationCenter::defaultCenter();
    subscriptions_.emplace_back(center, center.subscribe(SerialPortWasConnectedNotification, nullptr,
                                                         [this](const Notification& n) { serialPortsWereConnected(n); }));
    subscriptions_.emplace_back(center, center.subscribe(SerialPortWasDisconnectedNotification, nullptr,
                                                         [this](const Notification& n) { serialPortsWereDisconnected(n); }));
    if (notifications_ != nullptr) notifications_->setDelegate(this);
    // One block answer is the largest reply; holding room for it once keeps the receive path free of
    // reallocation.
    receiveData_.reserve(kBlockSize + kFrameHeader);
    loadAgentImage();
}

TarnicManager::~TarnicManager() {
    // Closing the port and leaving the port manager below must not call back into a half-destroyed manager.
    endLife();
    for (const auto handle : withdrawals_) loop_.cancel(handle);
    setSerialPortManager(nullptr);
    if (const auto port = serialPort_.lock(); port && port->delegate() == this) port->setDelegate(nullptr);
}

void TarnicManager::loadAgentImage() {
    agentPath_ = findDataFile(kAgentFileName);
    std::ifstream file;
    if (!agentPath_.empty()) file.open(agentPath_, std::ios::binary);
    agentLoaded_ = file.is_open();
    if (!agentLoaded_) {
        Log::line(agentMissingText());
        return;
    }
    dlDaBinData_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ---- port choice ----

bool TarnicManager::openPort() {
    if (serialPortManager_ == nullptr) return false;
    for (const auto& port : serialPortManager_->availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        currentOpenPortName_ = port->name();
        portOpenError_ = 0;
        setSerialPort(port);
        port->open();
        return true;
    }
    return false;
}

long TarnicManager::connectDeviceNum() const {
    if (serialPortManager_ == nullptr) return 0;
    long count = 0;
    for (const auto& port : serialPortManager_->availablePorts()) {
        if (port->name().find(kWatchPortName) != std::string::npos) ++count;
    }
    return count;
}

// ---- text sentences ----

int TarnicManager::calcCheckSum(const std::string& body) { return TarnicSentence::calcCheckSum(body); }

int TarnicManager::getModeletype(const std::string& code) {
    return code == "KA31" ? TarnicDeviceKA31 : TarnicDeviceKB42;
}

TarnicRequest TarnicManager::sendSentence(const char* what, int state, const std::string& sentence) {
    const TarnicRequest request = beginRequest(what);
    setBaudRate(kSentenceBaudRate);
    currentState_ = state;
    sendBytes(toBytes(sentence));
    return request;
}

TarnicRequest TarnicManager::queryDeviceInfo() {
    return sendSentence("identity", TarnicStateQueryInfo, TarnicSentence::queryInfo());
}

TarnicRequest TarnicManager::queryDeviceMemory() {
    const TarnicRequest request = sendSentence("memory", TarnicStateQueryMemory, TarnicSentence::queryMemory());
    startAckTimer();
    return request;
}

TarnicRequest TarnicManager::eraseAllFlashData() {
    return sendSentence("erase", TarnicStateErase, TarnicSentence::eraseMemory());
}

TarnicRequest TarnicManager::syncTime() {
    const TarnicRequest request = beginRequest("clock and handshake");
    setBaudRate(kSentenceBaudRate);
    const std::int64_t now = std::time(nullptr);
    const std::string prefix = TarnicSentence::clockPrefix(tarnicDeviceInfo_.eDeviceName, now);
    Log::line("syncTimePre = " + prefix);
    const std::string sentence = TarnicSentence::clockSentence(tarnicDeviceInfo_.eDeviceName, now);
    Log::line("syncTime = " + withoutLineEnd(sentence));
    sendBytes(toBytes(sentence));
    // Nothing read from here until the handshake goes out (a late echo of an earlier frame, say) is its
    // answer, nor an answer to anything still awaited.
    exchange_.disarm();
    // The watch hears the handshake only some time after the clock sentence; the main loop runs on
    // meanwhile. Another request begun in between drops the handshake with the request's timer, and a
    // stop asked for meanwhile keeps it back.
    exchange_.startTimer(kSyncTimeWait, [this] {
        if (stopHere()) return;
        currentState_ = TarnicStateSyncTime;
        setBaudRate(kBootLoaderBaudRate);
        sendBytes(kHandshake);
    });
    return request;
}

// ---- receive dispatch ----

void TarnicManager::serialPortDidReceiveData(SerialPort& /*port*/, const Bytes& data) { receiveChunk(data); }

void TarnicManager::receiveChunk(const Bytes& data) {
    if (!exchange_.open()) {
        Log::format("Dropped %zu bytes: no request waits for an answer (state %d)", data.size(), currentState_);
        return;
    }
    if (!exchange_.repliesArmed()) {
        Log::format("Dropped %zu bytes that arrived before the last request went out (state %d)", data.size(),
                    currentState_);
        return;
    }
    switch (currentState_) {
    case TarnicStateSyncTime:
        handleHandshake(data);
        return;
    case TarnicStateQueryInfo:
    case TarnicStateQueryMemory:
    case TarnicStateErase:
        receiveText(data);
        return;
    case TarnicStateFetchBlock:
        receiveFetchChunk(data);
        return;
    case TarnicStateAgentWrite:
    case TarnicStateAgentA4:
    case TarnicStateAgentA8:
    case TarnicStateFWWrite:
    case TarnicStateTestRead:
    case TarnicStateTestChecksum:
    case TarnicStateWriteRunIndex: {
        // A binary answer is judged on exactly its awaited bytes; anything past them in the same
        // chunk belongs to no request and is dropped.
        const std::size_t awaited = awaitedLength();
        const std::size_t room = awaited > receiveData_.size() ? awaited - receiveData_.size() : 0;
        const std::size_t take = std::min(room, data.size());
        receiveData_.insert(receiveData_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        if (take < data.size()) Log::format("Dropped %zu surplus bytes in state %d", data.size() - take, currentState_);
        if (take > 0 && receiveData_.size() == awaited) handleBinaryReply();
        return;
    }
    default:
        return;
    }
}

std::size_t TarnicManager::awaitedLength() const {
    switch (currentState_) {
    case TarnicStateAgentWrite:
        return kFrameHeader + kFrameData;
    case TarnicStateAgentA4:
    case TarnicStateAgentA8:
        return kFrameHeader;
    default:
        return static_cast<std::size_t>(watchCmd_.expectReadLen);
    }
}

void TarnicManager::handleBinaryReply() {
    switch (currentState_) {
    case TarnicStateAgentWrite:
        handleAgentEcho();
        break;
    case TarnicStateAgentA4:
        handleAgentAnswer(Bytes{0xA4, 0x00, 0x00, 0x00, 0x20, 0x8C, 0x9E, 0x0A, 0x00}, "===== A4 CMD ACK OK =====",
                          "A4 CMD Response Data ERROR!");
        break;
    case TarnicStateAgentA8:
        handleAgentAnswer(Bytes{0xA8, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00}, "===== A8 CMD ACK OK =====",
                          "A8 CMD Response Data ERROR!");
        break;
    case TarnicStateFWWrite:
        handleFirmwareEcho();
        break;
    case TarnicStateTestRead:
        handleTestRead();
        break;
    case TarnicStateTestChecksum:
        handleTestChecksum();
        break;
    case TarnicStateWriteRunIndex:
        handleRunIndexEcho();
        break;
    default:
        break;
    }
}

// Each line is judged on its own: a late answer to an earlier request may come in the same read as the
// answer awaited, ahead of it. A sentence starts at its "$"; what comes before it on the line (the rest
// of an earlier binary answer, say) is noise, and a line without one is no sentence at all.
void TarnicManager::receiveText(const Bytes& data) {
    Bytes pending(receiveData_);
    pending.insert(pending.end(), data.begin(), data.end());
    resetReceiveDataInfo();
    const Bytes lineEnd{'\r', '\n'};
    auto start = pending.begin();
    for (auto end = std::search(start, pending.end(), lineEnd.begin(), lineEnd.end()); end != pending.end();
         end = std::search(start, pending.end(), lineEnd.begin(), lineEnd.end())) {
        auto dollar = end;
        while (dollar != start && *(dollar - 1) != '$') --dollar;
        const auto next = end + 2;
        if (dollar == start) {
            Log::format("Dropped %zu bytes of a line that holds no sentence", static_cast<std::size_t>(next - start));
        } else {
            handleTextReply(std::string(dollar - 1, next));
        }
        start = next;
        if (!exchange_.open()) {
            if (start != pending.end()) Log::format("Dropped %zu bytes after the answer", static_cast<std::size_t>(pending.end() - start));
            return;
        }
    }
    receiveData_.assign(start, pending.end());
    if (receiveData_.size() > kMaxSentenceLength) {
        Log::format("Dropped %zu bytes of text without a line end in state %d", receiveData_.size(), currentState_);
        resetReceiveDataInfo();
    }
}

void TarnicManager::handleTextReply(const std::string& line) {
    if (currentState_ == TarnicStateQueryInfo) handleInfoReply(line);
    if (currentState_ == TarnicStateQueryMemory) handleMemoryReply(line);
    if (currentState_ == TarnicStateErase) handleEraseReply(line);
}

void TarnicManager::handleInfoReply(const std::string& line) {
    const auto fields = AsciiText::split(line, ',');
    const bool shortModel = fields.size() == 7 && fields[6].size() < 4;
    if ((fields.size() != 6 && fields.size() != 7) || shortModel) {
        // Not the identity (a late answer to an earlier request, say): the query waits on for its own.
        Log::format("Information reply discarded: %zu fields%s", fields.size(), shortModel ? ", model field too short" : "");
        resetReceiveDataInfo();
        return;
    }
    tarnicDeviceInfo_.timeZone = fields[2];
    tarnicDeviceInfo_.fwVerion = fields[3];
    tarnicDeviceInfo_.bootLoaderVersion = fields[4];
    tarnicDeviceInfo_.eDeviceName = TarnicDeviceKB42;
    if (fields.size() == 7) {
        tarnicDeviceInfo_.modelName = fields[6].substr(0, fields[6].find('*'));
        tarnicDeviceInfo_.eDeviceName = getModeletype(fields[6].substr(0, 4));
    }
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
    reportResult(TarnicActionQueryInfo, TarnicStatusOK);
}

void TarnicManager::handleMemoryReply(const std::string& line) {
    const auto fields = AsciiText::split(line, ',');
    const bool hasNumber = fields.size() >= 3 && !fields[2].empty() && fields[2][0] >= '0' && fields[2][0] <= '9';
    if (!hasNumber) {
        // Not an answer to the query: wait on for one, and let the acknowledge timer judge.
        Log::format("Memory reply discarded: %s", withoutLineEnd(line).c_str());
        resetReceiveDataInfo();
        return;
    }
    releaseCheckTimer();
    int usage = 0;
    for (std::size_t i = 0; i < fields[2].size() && fields[2][i] >= '0' && fields[2][i] <= '9'; ++i) {
        usage = std::min(usage * 10 + (fields[2][i] - '0'), 1000000);
    }
    tarnicDeviceInfo_.memoryUsage = usage;
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
    reportResult(TarnicActionQueryMemory, TarnicStatusOK);
}

void TarnicManager::handleEraseReply(const std::string& line) {
    resetReceiveDataInfo();
    const auto fields = AsciiText::split(line, ',');
    if (fields.size() < 3 || fields[0] != "$PTSI1600" || fields[1] != "9") {
        // Not the erase's answer (a late answer to an earlier request, say): the erase waits on.
        Log::line("Reply discarded while the erase waits for its answer: " + withoutLineEnd(line));
        return;
    }
    currentState_ = TarnicStateIdle;
    if (fields[2] == "1*11\r\n") {
        reportResult(TarnicActionEraseMemory, TarnicStatusOK);
        return;
    }
    Log::line("Erase reply is not the positive one: " + withoutLineEnd(line));
    endQuietly();
}

void TarnicManager::handleHandshake(const Bytes& chunk) {
    Log::format("read=%ld", static_cast<long>(chunk.size()));
    if (isSentenceText(chunk)) {
        // The rest of a sentence answer to an earlier request; a boot loader answers in binary.
        Log::format("Dropped %zu bytes of sentence text while the handshake waits for its answer", chunk.size());
        return;
    }
    if (chunk == kHandshakeAnswer) {
        Log::line("===== SYNC OK =====");
        inBootLoader_ = true;
        reportResult(TarnicActionSyncTime, TarnicStatusOK);
    } else {
        lastErrorText_ = "The watch's boot loader did not answer the handshake correctly";
        Log::line("Response Data ERROR!");
        reportResult(TarnicActionSyncTime, TarnicStatusFail);
    }
}

}  // namespace strido
