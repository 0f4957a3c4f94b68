/*
 * Loads the download agent into the watch's boot loader, asks the watch for its checksum, starts
 * it, and then runs a connection test before the firmware write or the data fetch begins. The
 * steps form a chain driven by replies: each process method sends one frame and starts the
 * acknowledge timer, and the receive handlers call the next step only when the reply matches
 * checkSumDataToCompare_. currentState_ moves from AgentWrite to AgentA4 to AgentA8, then
 * alternates between TestRead and TestChecksum. watchCmd_ carries the device address, the bytes
 * done and the frame count from one call to the next.
 */
#include "core/log.h"
#include "core/resource_paths.h"
#include "device/tarnic_manager.h"

#include <algorithm>
#include <cstring>

namespace strido {
namespace {

const Bytes kAgentChecksumRequest{0xA4, 0x00, 0x00, 0x00, 0x20, 0x00, 0x1C, 0x00, 0x00};
const Bytes kAgentStart{0xA8, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00};

}  // namespace

// Folders are joined with ", " only between entries, so an empty search list leaves "searched:"
// empty; an empty user folder is replaced by generic wording.
std::string TarnicManager::agentMissingText() {
    std::string searched;
    for (const auto& folder : dataSearchFolders()) searched += (searched.empty() ? "" : ", ") + folder;
    const std::string userFolder = userDataFolder();
    return std::string("Download agent not found: put the download agent from the watch maker (") + kAgentFileName +
           ") into " + (userFolder.empty() ? std::string("your data folder") : userFolder) + " (searched: " + searched +
           ")";
}

// Three checks run in order (loaded, mark, layout), and each failure is reported through fail and
// returns false, so step1 sends nothing.
bool TarnicManager::agentIsUsable() {
    if (!agentLoaded_) {
        fail(TarnicActionLoadAgent, agentMissingText());
        return false;
    }
    const std::size_t markLength = std::strlen(kStandInMark);
    // The size test comes first, so std::equal never reads past the end of a short agent.
    const bool standIn = dlDaBinData_.size() >= markLength &&
                         std::equal(kStandInMark, kStandInMark + markLength, dlDaBinData_.begin());
    // The marked agent passes only when the environment value is exactly "1".
    if (standIn && environmentValue("STRIDORUN_ALLOW_STANDIN_AGENT") != "1") {
        fail(TarnicActionLoadAgent, "The download agent at " + agentPath_ +
                                        " is the repository's stand-in, which a real watch cannot run: put the real "
                                        "agent from the watch maker at that path");
        return false;
    }
    const std::size_t size = dlDaBinData_.size();
    // The rest after the header must be whole frames, because BootloaderDownloadAgentProcess
    // always copies exactly kFrameData bytes per frame and never shortens the last one.
    if (size < kAgentOffset + kAgentChecksumLength || (size - kAgentOffset) % kFrameData != 0) {
        fail(TarnicActionLoadAgent,
             strprintf("The download agent at %s cannot be sent: %zu bytes, but it needs %zu header bytes and then "
                       "whole 128-byte frames covering at least %u bytes",
                       agentPath_.c_str(), size, kAgentOffset, static_cast<unsigned>(kAgentChecksumLength)));
        return false;
    }
    return true;
}

void TarnicManager::step1() {
    if (!agentIsUsable()) return;
    watchCmd_.cmd = TarnicBootWrite;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(kAgentAddress);
    watchCmd_.length = kFrameData;
    // Starting readDataLen at kAgentOffset means the header bytes are never sent, while dataLen is
    // the whole file size, so the loop stops at the file's end.
    watchCmd_.readDataLen = kAgentOffset;
    watchCmd_.loop = 0;
    watchCmd_.dataLen = static_cast<double>(dlDaBinData_.size());
    // Clears the receive buffer so bytes left from before cannot be taken as the first frame's
    // echo.
    resetReceiveDataInfo();
    BootloaderDownloadAgentProcess();
}

// Each call sends exactly one thing: the next agent frame, or the checksum request, or the start
// frame once all data is out; it is called again from the echo handlers on a matching reply.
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
        frame.insert(frame.end(), dlDaBinData_.begin() + offset, dlDaBinData_.begin() + offset + kFrameData);
        // The whole frame, header and data, is the expected echo, and handleAgentEcho demands full
        // equality.
        checkSumDataToCompare_ = frame;
        sendBytes(frame);
        startAckTimer();
        // Counters move only after sending, so loop - 1 names the frame just sent: the first frame
        // goes out with loop 0, loop becomes 1, and a bad echo reports frame 0.
        watchCmd_.readDataLen += kFrameData;
        watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(kFrameData);
        watchCmd_.loop += 1;
        return;
    }
    // In AgentA8 nothing is sent here; handleAgentAnswer moves that state on to step4.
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
    // The timer is released before fail so a silent-watch report cannot follow the echo error.
    releaseCheckTimer();
    resetReceiveDataInfo();
    Log::line("DLDA Response Data ERROR!");
    fail(TarnicActionLoadAgent, strprintf("The watch echoed download-agent frame %d wrongly", watchCmd_.loop - 1));
}

// Serves both the checksum and the start replies; only the start reply ends the agent stage, while
// a good checksum reply leads to sending the start frame.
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
    // The state is read here to pick which of the two failures to report.
    const bool checksum = currentState_ == TarnicStateAgentA4;
    resetReceiveDataInfo();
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
    // A checksum frame is answered by a header only, a read frame by a header plus kFrameData data
    // bytes.
    watchCmd_.expectReadLen = checksumFrame == 1 ? kFrameHeader : kFrameHeader + kFrameData;
    sendBytes(frame);
    startAckTimer();
}

void TarnicManager::handleTestRead() {
    // A wrong header is left for the acknowledge timer to report.
    if (!std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin())) return;
    std::uint32_t sum = 0;
    // Adds the returned data bytes as unsigned values, e.g. bytes 0x01, 0x02, 0xFF give 0x102.
    for (std::size_t i = kFrameHeader; i < kFrameHeader + kFrameData; ++i) sum += receiveData_[i];
    testConChecksum_ = sum;
    resetReceiveDataInfo();
    currentState_ = TarnicStateTestChecksum;
    testConnection(1);
}

void TarnicManager::handleTestChecksum() {
    // A reply of another kind is ignored and left to the acknowledge timer.
    if (receiveData_[0] != TarnicBootChecksum) return;
    // The watch's sum is read as a little-endian 32-bit value starting at byte 5 of its reply.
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
    // The end test is exact, so the test stops only if kTestEnd lies a whole number of frames past
    // kFirmwareStart.
    if (static_cast<std::uint32_t>(watchCmd_.deviceBeginAddr) != kTestEnd) {
        testConnection(0);
        return;
    }
    releaseCheckTimer();
    // Any other job posts nothing, and the chain stops here.
    if (watchCmd_.eModeCommand == TarnicJobUpdateFW) {
        postStep(UPDATEFW_NEXT_FW_START, &TarnicManager::step3);
    } else if (watchCmd_.eModeCommand == TarnicJobFetchData) {
        postStep(DOWNLOAD_BIN_START, &TarnicManager::step2);
    }
}

// Built once and shared by sendJump and the end of the firmware write.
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
    // The rate is set before the start frame is sent.
    setBaudRate(kBootLoaderBaudRate);
    sendBytes(firmwareStartFrame());
    inBootLoader_ = false;
    endQuietly();
}

}  // namespace strido
