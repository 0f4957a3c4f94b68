#include "device/tarnic_manager.h"

#include "core/log.h"
#include "device/serial_port_link.h"
#include "serial/serial_port.h"

#include <algorithm>

namespace strido {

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
    agent_.load();
}

TarnicManager::~TarnicManager() {
    // Closing the port and leaving the port manager below must not call back into a half-destroyed manager.
    endLife();
    for (const auto handle : withdrawals_) loop_.cancel(handle);
    setSerialPortManager(nullptr);
    if (const auto port = serialPort_.lock(); port && port->delegate() == this) port->setDelegate(nullptr);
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
}  // namespace strido
