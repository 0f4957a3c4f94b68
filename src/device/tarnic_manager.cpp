#include "device/tarnic_manager.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "core/resource_paths.h"
#include "device/serial_port_link.h"
#include "device/tarnic_sentence.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port.h"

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

}  // namespace

TarnicManager::TarnicManager(MainLoop& loop, SerialPortManager* portManager, UserNotificationCenter* notifications,
                             std::string applicationFolder)
    : loop_(loop), notifications_(notifications), applicationFolder_(std::move(applicationFolder)) {
    setSerialPortManager(portManager);
    auto& center = NotificationCenter::defaultCenter();
    subscriptions_.emplace_back(center, center.subscribe(SerialPortWasConnectedNotification, nullptr,
                                                         [this](const Notification& n) { serialPortsWereConnected(n); }));
    subscriptions_.emplace_back(center, center.subscribe(SerialPortWasDisconnectedNotification, nullptr,
                                                         [this](const Notification& n) { serialPortsWereDisconnected(n); }));
    subscribeStepEvents();
    if (notifications_ != nullptr) notifications_->setDelegate(this);
    // One block answer is the largest reply; holding room for it once keeps the receive path free of
    // reallocation.
    receiveData_.reserve(kBlockSize + kFrameHeader);
    loadAgentImage();
    portLink_ = std::make_shared<SerialPortLink>([this] { return serialPort_.lock(); });
}

TarnicManager::~TarnicManager() {
    // Closing the port and leaving the port manager below must not call back into a half-destroyed manager.
    endLife();
    replyRound_.end();
    releaseCheckTimer();
    if (handshakeTimer_ != 0) loop_.cancel(handshakeTimer_);
    for (const auto handle : withdrawals_) loop_.cancel(handle);
    setSerialPortManager(nullptr);
    if (const auto port = serialPort_.lock(); port && port->delegate() == this) port->setDelegate(nullptr);
}

void TarnicManager::subscribeStepEvents() {
    // Only this manager posts its step events; listening to its own posts keeps two managers in one
    // process from driving each other's exchanges.
    auto& center = NotificationCenter::defaultCenter();
    const std::pair<const char*, void (TarnicManager::*)()> steps[] = {
        {DLBIN_CHECK, &TarnicManager::step1},
        {DOWNLOAD_BIN_START, &TarnicManager::step2},
        {UPDATEFW_NEXT_FW_START, &TarnicManager::step3},
        {TEST_CONNECTION_START, &TarnicManager::step4},
    };
    for (const auto& [name, step] : steps) {
        subscriptions_.emplace_back(center,
                                    center.subscribe(name, this, [this, step = step](const Notification&) { (this->*step)(); }));
    }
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

// ---- link, timer, reports ----

void TarnicManager::setLink(std::shared_ptr<TarnicLink> link) { link_ = std::move(link); }

// Every write starts a new exchange: what was held of an earlier reply is dropped, and bytes read before
// the write (a late echo, the answer to an earlier handshake) are queued on the main loop ahead of this
// marker, so they are never taken for its reply.
void TarnicManager::sendBytes(const Bytes& data) {
    // Whatever is sent now is the next request: a handshake still waiting for its turn is dropped.
    if (handshakeTimer_ != 0) loop_.cancel(handshakeTimer_);
    handshakeTimer_ = 0;
    resetReceiveDataInfo();
    repliesArmed_ = false;
    replyRound_.renew();
    loop_.post([this, round = replyRound_.watch()] {
        if (round.alive()) repliesArmed_ = true;
    });
    TarnicLink& link = link_ ? *link_ : *portLink_;
    lastSendFailed_ = !link.sendData(data);
    if (lastSendFailed_) Log::line("Could not write to the watch's port");
}

void TarnicManager::setBaudRate(unsigned long rate) {
    TarnicLink& link = link_ ? *link_ : *portLink_;
    link.setBaudRate(rate);
}

void TarnicManager::startAckTimer() {
    releaseCheckTimer();
    checkAckTimer_ = loop_.schedule(kAckTimeout, [this] { checkDeviceAckState(); });
}

void TarnicManager::releaseCheckTimer() {
    if (checkAckTimer_ != 0) loop_.cancel(checkAckTimer_);
    checkAckTimer_ = 0;
}

void TarnicManager::checkDeviceAckState() {
    if (fetchUnderWay()) {
        checkAckTimer_ = 0;
        blockFailed(strprintf("no complete answer within %.1f s (%zu of %zu bytes)%s", kAckTimeout, receiveData_.size(),
                              kFrameHeader + kBlockSize, lastSendFailed_ ? "; the last write to its port failed" : ""));
        return;
    }
    int action = TarnicActionTestConnection;
    if (currentState_ == TarnicStateFWWrite) action = TarnicActionUpdateFW;
    if (currentState_ == TarnicStateFetchBlock) action = TarnicActionFetchData;
    if (currentState_ == TarnicStateQueryMemory) action = TarnicActionQueryMemory;
    lastErrorText_ = strprintf("The watch did not answer within %.1f seconds (state %d)%s", kAckTimeout, currentState_,
                               lastSendFailed_ ? "; the last write to its port failed" : "");
    Log::line(lastErrorText_);
    endExchange();
    reportResult(action, TarnicStatusFail);
    releaseCheckTimer();
    resetReceiveDataInfo();
}

// A failed exchange is over: a reply that still comes for it (a late echo) must not carry the transfer
// on behind the failure report. Only the next request's own reply counts.
void TarnicManager::endExchange() {
    repliesArmed_ = false;
    replyRound_.renew();
}

void TarnicManager::resetReceiveDataInfo() { receiveData_.clear(); }

void TarnicManager::stopAfterExchange() {
    stopRequested_ = true;
    stoppedOnRequest_ = false;
}

bool TarnicManager::stopHere() {
    if (!stopRequested_) return false;
    stopRequested_ = false;
    stoppedOnRequest_ = true;
    releaseCheckTimer();
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
    Log::format("Stopped on request after loop = %d", watchCmd_.loop);
    return true;
}

void TarnicManager::reportResult(int action, int status) {
    if (auto* delegate = tarnicDelegate_.get()) delegate->actionResultOfTarnicDevice(action, status);
}

void TarnicManager::reportProgress(int action, double maxValue, double currentValue) {
    if (auto* delegate = tarnicDelegate_.get()) delegate->actionProgreseeOfTarnicDevice(action, maxValue, currentValue);
}

void TarnicManager::fail(int action, const std::string& why) {
    endExchange();
    lastErrorText_ = why;
    Log::line(why);
    reportResult(action, TarnicStatusFail);
}

Bytes TarnicManager::frameHeader() const {
    Bytes header{watchCmd_.cmd};
    header.reserve(kFrameHeader + kFrameData);
    putLe32(header, static_cast<std::uint32_t>(watchCmd_.deviceBeginAddr));
    putLe32(header, watchCmd_.length);
    return header;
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

void TarnicManager::queryDeviceInfo() {
    setBaudRate(kSentenceBaudRate);
    currentState_ = TarnicStateQueryInfo;
    sendBytes(toBytes(TarnicSentence::queryInfo()));
}

void TarnicManager::queryDeviceMemory() {
    releaseCheckTimer();
    setBaudRate(kSentenceBaudRate);
    currentState_ = TarnicStateQueryMemory;
    sendBytes(toBytes(TarnicSentence::queryMemory()));
    startAckTimer();
}

void TarnicManager::eraseAllFlashData() {
    setBaudRate(kSentenceBaudRate);
    currentState_ = TarnicStateErase;
    sendBytes(toBytes(TarnicSentence::eraseMemory()));
}

void TarnicManager::syncTime() {
    setBaudRate(kSentenceBaudRate);
    const std::int64_t now = std::time(nullptr);
    const std::string prefix = TarnicSentence::clockPrefix(tarnicDeviceInfo_.eDeviceName, now);
    Log::line("syncTimePre = " + prefix);
    const std::string sentence = TarnicSentence::clockSentence(tarnicDeviceInfo_.eDeviceName, now);
    Log::line("syncTime = " + withoutLineEnd(sentence));
    sendBytes(toBytes(sentence));
    // Nothing read from here until the handshake goes out (a late echo of an earlier frame, say) is
    // its answer, nor an answer to anything still awaited.
    endExchange();
    // The watch hears the handshake only some time after the clock sentence; the main loop runs on
    // meanwhile.
    handshakeTimer_ = loop_.schedule(kSyncTimeWait, [this] {
        handshakeTimer_ = 0;
        currentState_ = TarnicStateSyncTime;
        setBaudRate(kBootLoaderBaudRate);
        sendBytes(kHandshake);
    });
}

// ---- receive dispatch ----

void TarnicManager::serialPortDidReceiveData(SerialPort& /*port*/, const Bytes& data) { receiveChunk(data); }

void TarnicManager::receiveChunk(const Bytes& data) {
    if (!repliesArmed_) {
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
    case TarnicStateErase: {
        receiveData_.insert(receiveData_.end(), data.begin(), data.end());
        const std::size_t n = receiveData_.size();
        if (n >= 2 && receiveData_[n - 2] == '\r' && receiveData_[n - 1] == '\n') {
            handleTextReply();
        } else if (n > kMaxSentenceLength) {
            Log::format("Dropped %zu bytes of text without a line end in state %d", n, currentState_);
            resetReceiveDataInfo();
        }
        return;
    }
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

void TarnicManager::handleTextReply() {
    const std::string line(receiveData_.begin(), receiveData_.end());
    if (currentState_ == TarnicStateQueryInfo) handleInfoReply(line);
    if (currentState_ == TarnicStateQueryMemory) handleMemoryReply(line);
    if (currentState_ == TarnicStateErase) handleEraseReply(line);
}

void TarnicManager::handleInfoReply(const std::string& line) {
    const auto fields = AsciiText::split(line, ',');
    const bool shortModel = fields.size() == 7 && fields[6].size() < 4;
    if ((fields.size() != 6 && fields.size() != 7) || shortModel) {
        Log::format("Information reply discarded: %zu fields%s", fields.size(), shortModel ? ", model field too short" : "");
        resetReceiveDataInfo();
        currentState_ = TarnicStateIdle;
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
    reportResult(TarnicActionQueryInfo, TarnicStatusOK);
    currentState_ = TarnicStateIdle;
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
    reportResult(TarnicActionQueryMemory, TarnicStatusOK);
    currentState_ = TarnicStateIdle;
}

void TarnicManager::handleEraseReply(const std::string& line) {
    const auto fields = AsciiText::split(line, ',');
    const bool positive = fields.size() >= 3 && fields[0] == "$PTSI1600" && fields[1] == "9" && fields[2] == "1*11\r\n";
    if (positive) {
        reportResult(TarnicActionEraseMemory, TarnicStatusOK);
    } else {
        Log::line("Erase reply is not the positive one: " + withoutLineEnd(line));
    }
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
}

void TarnicManager::handleHandshake(const Bytes& chunk) {
    Log::format("read=%ld", static_cast<long>(chunk.size()));
    if (chunk == kHandshakeAnswer) {
        Log::line("===== SYNC OK =====");
        reportResult(TarnicActionSyncTime, TarnicStatusOK);
    } else {
        lastErrorText_ = "The watch's boot loader did not answer the handshake correctly";
        Log::line("Response Data ERROR!");
        reportResult(TarnicActionSyncTime, TarnicStatusFail);
    }
}

}  // namespace strido
