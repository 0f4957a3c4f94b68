#include "core/log.h"
#include "core/write_all.h"
#include "device/tarnic_manager.h"
#include "device/tarnic_run_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strido {
namespace {

std::string systemError(int error) { return std::strerror(error); }

}  // namespace

std::string TarnicManager::dlBinPath() const { return applicationFolder_ + "/dl.bin"; }

void TarnicManager::downLoadBinData() {
    stopRequested_ = false;
    watchCmd_.eModeCommand = TarnicJobFetchData;
    NotificationCenter::defaultCenter().post(DLBIN_CHECK, this);
}

void TarnicManager::step2() {
    releaseCheckTimer();
    currentState_ = TarnicStateFetchBlock;
    resetReceiveDataInfo();
    watchCmd_.cmd = TarnicBootRead;
    watchCmd_.deviceBeginAddr = 0;
    watchCmd_.length = kBlockSize;
    watchCmd_.readDataLen = 0;
    watchCmd_.dataLen = kMemorySize;
    watchCmd_.loop = 0;
    if (applicationFolder_.empty()) {
        currentState_ = TarnicStateIdle;
        fail(TarnicActionFetchData, "No application folder to write dl.bin into");
        return;
    }
    // Never through a link: one planted at the name would have the fetch truncate and fill its target.
    const int fd = ::open(dlBinPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) {
        const int error = errno;
        currentState_ = TarnicStateIdle;
        fail(TarnicActionFetchData, "Cannot create " + dlBinPath() + ": " + systemError(error));
        return;
    }
    downloadDataProcess();
}

void TarnicManager::downloadDataProcess() {
    releaseCheckTimer();
    if (watchCmd_.dataLen > watchCmd_.readDataLen) {
        if (stopHere()) return;
        Log::format("loop = %d", watchCmd_.loop);
        reportProgress(TarnicActionFetchData, watchCmd_.dataLen, watchCmd_.readDataLen);
        currentState_ = TarnicStateFetchBlock;
        checkSumDataToCompare_ = frameHeader();
        sendBytes(checkSumDataToCompare_);
        startAckTimer();
        watchCmd_.readDataLen += kBlockSize;
        watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(kBlockSize);
        watchCmd_.loop += 1;
        return;
    }
    reportProgress(TarnicActionFetchData, watchCmd_.dataLen, watchCmd_.readDataLen);
    Log::line("===== Fetch Watch Data Complete !!! =====");
}

void TarnicManager::handleFetchBlock() {
    // Stray bytes on the line shift the answer: its header then differs from the request, and the data
    // behind it is not the block asked for. Such a block fails the fetch so it never reaches an upload.
    if (!std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin())) {
        releaseCheckTimer();
        resetReceiveDataInfo();
        currentState_ = TarnicStateIdle;
        fail(TarnicActionFetchData,
             strprintf("The watch answered block %d with a header that does not echo the request", watchCmd_.loop));
        return;
    }
    Log::line("===== DOWNLOAD DATA 32K OK =====");
    if (!appendBlockToDlBin(receiveData_.data() + kFrameHeader, kBlockSize)) {
        const int error = errno;
        releaseCheckTimer();
        resetReceiveDataInfo();
        currentState_ = TarnicStateIdle;
        fail(TarnicActionFetchData, "Cannot append a block to " + dlBinPath() + ": " + systemError(error));
        return;
    }
    resetReceiveDataInfo();
    downloadDataProcess();
}

bool TarnicManager::appendBlockToDlBin(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(dlBinPath().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!writeAll(fd, data, size)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    return ::close(fd) == 0;
}

bool TarnicManager::isBinDataSizeCorrect() const {
    struct stat info {};
    return ::stat(dlBinPath().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == kMemorySize;
}

void TarnicManager::parseDLBinFileToGetUploadRunIndex(unsigned int /*insertedCount*/) {
    if (!TarnicRunIndex::firmwareAllowsWrite(tarnicDeviceInfo_.eDeviceName, tarnicDeviceInfo_.fwVerion)) {
        Log::line("Firmware " + tarnicDeviceInfo_.fwVerion + " is below the minimum for the upload run index");
        runIndexOutcome_ = RunIndexOutcome::FirmwareBelowGate;
        jumpAddress();
        return;
    }
    std::string why;
    const auto runs = TarnicRunIndex::readMarkedRuns(dlBinPath(), runIndexOutcome_, why);
    if (runs.empty()) {
        Log::line("No upload run index to write: " + why);
        jumpAddress();
        return;
    }
    releaseCheckTimer();
    currentState_ = TarnicStateWriteRunIndex;
    watchCmd_.cmd = TarnicBootWrite;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(TarnicRunIndex::kDeviceAddress);
    watchCmd_.length = TarnicRunIndex::kUploadRecordSize;
    Bytes frame = frameHeader();
    checkSumDataToCompare_ = frame;
    watchCmd_.expectReadLen = kFrameHeader + TarnicRunIndex::kUploadRecordSize;
    const Bytes record = TarnicRunIndex::uploadRecord(runs);
    frame.insert(frame.end(), record.begin(), record.end());
    resetReceiveDataInfo();
    sendBytes(frame);
    startAckTimer();
}

void TarnicManager::handleRunIndexEcho() {
    releaseCheckTimer();
    const bool echoed = std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin());
    resetReceiveDataInfo();
    currentState_ = TarnicStateIdle;
    runIndexOutcome_ = echoed ? RunIndexOutcome::Written : RunIndexOutcome::EchoWrong;
    if (echoed) {
        jumpAddress();
        return;
    }
    Log::line("Response Data ERROR!");
    fail(TarnicActionUpdateFW, "The watch echoed the upload run-index write wrongly; it stays in its boot loader");
}

}  // namespace strido
