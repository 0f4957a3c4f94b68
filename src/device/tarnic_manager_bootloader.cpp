#include "core/log.h"
#include "device/tarnic_manager.h"

#include <algorithm>

namespace strido {
namespace {

const Bytes kAgentChecksumRequest{0xA4, 0x00, 0x00, 0x00, 0x20, 0x00, 0x1C, 0x00, 0x00};
const Bytes kAgentStart{0xA8, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00};

TarnicManager::AgentProblem problemOf(TarnicAgentImage::Problem problem) {
    switch (problem) {
    case TarnicAgentImage::Problem::Missing: return TarnicManager::AgentProblem::Missing;
    case TarnicAgentImage::Problem::StandIn: return TarnicManager::AgentProblem::StandIn;
    case TarnicAgentImage::Problem::Damaged: return TarnicManager::AgentProblem::Damaged;
    case TarnicAgentImage::Problem::None: break;
    }
    return TarnicManager::AgentProblem::None;
}

}  // namespace

void TarnicManager::step1() {
    agentProblem_ = problemOf(agent_.problem());
    if (agentProblem_ != AgentProblem::None) {
        fail(TarnicActionLoadAgent, agent_.refusal());
        return;
    }
    watchCmd_.cmd = TarnicBootWrite;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(kAgentAddress);
    watchCmd_.length = kFrameData;
    watchCmd_.readDataLen = kAgentOffset;
    watchCmd_.loop = 0;
    watchCmd_.dataLen = static_cast<double>(agent_.bytes().size());
    resetReceiveDataInfo();
    BootloaderDownloadAgentProcess();
}

void TarnicManager::BootloaderDownloadAgentProcess() {
    if (stopHere()) return;
    // The boot loader has no time-out of its own: every agent frame is guarded by the acknowledge
    // timer so a watch that falls silent ends the job instead of leaving it waiting.
    if (watchCmd_.dataLen > watchCmd_.readDataLen) {
        Log::format("loop = %d", watchCmd_.loop);
        reportProgress(TarnicActionLoadAgent, watchCmd_.dataLen, watchCmd_.readDataLen);
        currentState_ = TarnicStateAgentWrite;
        Bytes frame = frameHeader();
        const auto offset = static_cast<std::ptrdiff_t>(watchCmd_.readDataLen);
        frame.insert(frame.end(), agent_.bytes().begin() + offset, agent_.bytes().begin() + offset + kFrameData);
        checkSumDataToCompare_ = frame;
        sendBytes(frame);
        startAckTimer();
        watchCmd_.readDataLen += kFrameData;
        watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(kFrameData);
        watchCmd_.loop += 1;
        return;
    }
    if (currentState_ == TarnicStateAgentWrite) {
        currentState_ = TarnicStateAgentA4;
        checkSumDataToCompare_ = kAgentChecksumRequest;
        sendBytes(kAgentChecksumRequest);
        startAckTimer();
    } else if (currentState_ == TarnicStateAgentA4) {
        currentState_ = TarnicStateAgentA8;
        checkSumDataToCompare_ = kAgentStart;
        sendBytes(kAgentStart);
        startAckTimer();
    }
}

void TarnicManager::handleAgentEcho() {
    if (receiveData_ == checkSumDataToCompare_) {
        Log::line("===== CHECK SUM ECHO OK =====");
        resetReceiveDataInfo();
        BootloaderDownloadAgentProcess();
        return;
    }
    releaseCheckTimer();
    resetReceiveDataInfo();
    Log::line("DLDA Response Data ERROR!");
    agentProblem_ = AgentProblem::NotTaken;
    fail(TarnicActionLoadAgent, strprintf("The watch echoed download-agent frame %d wrongly", watchCmd_.loop - 1));
}

void TarnicManager::handleAgentAnswer(const Bytes& expected, const char* okBanner, const char* errorLine) {
    if (receiveData_ == expected) {
        Log::line(okBanner);
        resetReceiveDataInfo();
        if (currentState_ == TarnicStateAgentA8) {
            releaseCheckTimer();
            postStep(TEST_CONNECTION_START, &TarnicManager::step4);
        } else {
            BootloaderDownloadAgentProcess();
        }
        return;
    }
    releaseCheckTimer();
    Log::line(hexDump(receiveData_));
    Log::line(errorLine);
    const bool checksum = currentState_ == TarnicStateAgentA4;
    resetReceiveDataInfo();
    agentProblem_ = AgentProblem::NotTaken;
    fail(TarnicActionLoadAgent, checksum ? "The watch reported a wrong checksum for the download agent"
                                         : "The watch did not acknowledge the start of the download agent");
}

void TarnicManager::step4() {
    currentState_ = TarnicStateTestRead;
    resetReceiveDataInfo();
    watchCmd_.cmd = TarnicBootRead;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(kFirmwareStart);
    watchCmd_.readDataLen = 0;
    watchCmd_.loop = 0;
    testConnection(0);
}

void TarnicManager::testConnection(int checksumFrame) {
    releaseCheckTimer();
    if (stopHere()) return;
    if (checksumFrame == 1) watchCmd_.cmd = TarnicBootChecksum;
    watchCmd_.length = kFrameData;
    const Bytes frame = frameHeader();
    checkSumDataToCompare_ = frame;
    watchCmd_.expectReadLen = checksumFrame == 1 ? kFrameHeader : kFrameHeader + kFrameData;
    sendBytes(frame);
    startAckTimer();
}

void TarnicManager::handleTestRead() {
    // A wrong header is left for the acknowledge timer to report.
    if (!std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin())) return;
    std::uint32_t sum = 0;
    for (std::size_t i = kFrameHeader; i < kFrameHeader + kFrameData; ++i) sum += receiveData_[i];
    testConChecksum_ = sum;
    resetReceiveDataInfo();
    currentState_ = TarnicStateTestChecksum;
    testConnection(1);
}

void TarnicManager::handleTestChecksum() {
    if (receiveData_[0] != TarnicBootChecksum) return;
    if (getLe32(receiveData_.data() + 5) != testConChecksum_) {
        releaseCheckTimer();
        resetReceiveDataInfo();
        fail(TarnicActionTestConnection,
             strprintf("Connection test failed: the watch's checksum of 0x%08X differs from the bytes it sent",
                       static_cast<std::uint32_t>(watchCmd_.deviceBeginAddr)));
        return;
    }
    resetReceiveDataInfo();
    currentState_ = TarnicStateTestRead;
    watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(kFrameData);
    watchCmd_.cmd = TarnicBootRead;
    if (static_cast<std::uint32_t>(watchCmd_.deviceBeginAddr) != kTestEnd) {
        testConnection(0);
        return;
    }
    releaseCheckTimer();
    if (watchCmd_.eModeCommand == TarnicJobUpdateFW) {
        postStep(UPDATEFW_NEXT_FW_START, &TarnicManager::step3);
    } else if (watchCmd_.eModeCommand == TarnicJobFetchData) {
        postStep(DOWNLOAD_BIN_START, &TarnicManager::step2);
    }
}

const Bytes& TarnicManager::firmwareStartFrame() {
    static const Bytes frame{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};
    return frame;
}

TarnicRequest TarnicManager::jumpAddress() {
    const TarnicRequest request = beginRequest("jump");
    sendJump();
    return request;
}

void TarnicManager::sendJump() {
    currentState_ = TarnicStateIdle;
    setBaudRate(kBootLoaderBaudRate);
    sendBytes(firmwareStartFrame());
    inBootLoader_ = false;
    endQuietly();
}

}  // namespace strido
