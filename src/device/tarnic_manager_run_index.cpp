/*
 * Writes the upload run-index record to the watch while it is in its boot loader and checks the
 * echo that comes back. parseDLBinFileToGetUploadRunIndex sends the frame and arms the acknowledge
 * timer, and handleRunIndexEcho judges the answer. Both record the result in runIndexOutcome_ and
 * go on with sendJump unless the echo is wrong.
 */
#include "core/log.h"
#include "device/tarnic_manager.h"
#include "device/tarnic_run_index.h"

#include <algorithm>

namespace strido {

TarnicRequest TarnicManager::parseDLBinFileToGetUploadRunIndex(unsigned int /*insertedCount*/) {
    const TarnicRequest request = beginRequest("run-index write");
    if (!TarnicRunIndex::firmwareAllowsWrite(tarnicDeviceInfo_.eDeviceName, tarnicDeviceInfo_.fwVerion)) {
        Log::line("Firmware " + tarnicDeviceInfo_.fwVerion + " is below the minimum for the upload run index");
        runIndexOutcome_ = RunIndexOutcome::FirmwareBelowGate;
        sendJump();
        return request;
    }
    std::string why;
    // readMarkedRuns sets runIndexOutcome_ itself; an empty result skips the write but still sends
    // the jump.
    const auto runs = TarnicRunIndex::readMarkedRuns(dlBinPath(), runIndexOutcome_, why);
    if (runs.empty()) {
        Log::line("No upload run index to write: " + why);
        sendJump();
        return request;
    }
    currentState_ = TarnicStateWriteRunIndex;
    watchCmd_.cmd = TarnicBootWrite;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(TarnicRunIndex::kDeviceAddress);
    watchCmd_.length = TarnicRunIndex::kUploadRecordSize;
    Bytes frame = frameHeader();
    // Only the header is kept for comparison, because the echo is expected to start with it;
    // expectReadLen waits for the header plus the 96-byte record.
    checkSumDataToCompare_ = frame;
    watchCmd_.expectReadLen = kFrameHeader + TarnicRunIndex::kUploadRecordSize;
    const Bytes record = TarnicRunIndex::uploadRecord(runs);
    frame.insert(frame.end(), record.begin(), record.end());
    resetReceiveDataInfo();
    sendBytes(frame);
    startAckTimer();
    return request;
}

void TarnicManager::handleRunIndexEcho() {
    releaseCheckTimer();
    // The echo passes when its first bytes match the stored header; a wrong echo fails the request
    // and no jump is sent.
    const bool echoed = std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin());
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
    runIndexOutcome_ = echoed ? RunIndexOutcome::Written : RunIndexOutcome::EchoWrong;
    if (echoed) {
        sendJump();
        return;
    }
    Log::line("Response Data ERROR!");
    fail(TarnicActionUpdateFW, "The watch echoed the upload run-index write wrongly; it stays in its boot loader");
}

}  // namespace strido
