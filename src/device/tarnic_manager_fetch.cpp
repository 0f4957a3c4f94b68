#include "core/folder_file.h"
#include "core/log.h"
#include "core/write_all.h"
#include "device/tarnic_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strido {
namespace {

std::string systemError(int error) { return FolderFile::reason(error); }

}  // namespace

std::string TarnicManager::dlBinPath() const { return applicationFolder_ + "/dl.bin"; }

TarnicRequest TarnicManager::downLoadBinData() {
    if (!transfersAllowed("fetch")) return kNoTarnicRequest;
    const TarnicRequest request = beginRequest("fetch");
    watchCmd_.eModeCommand = TarnicJobFetchData;
    postStep(DLBIN_CHECK, &TarnicManager::step1);
    return request;
}

void TarnicManager::step2() {
    releaseCheckTimer();
    currentState_ = TarnicStateFetchBlock;
    resetReceiveDataInfo();
    blockAttempt_ = 0;
    draining_ = false;
    drainedBytes_ = 0;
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
    // Never through a link (one planted at the name would have the fetch truncate and fill its target),
    // and never waiting on a FIFO planted there.
    const int fd = FolderFile::open(dlBinPath(), O_WRONLY | O_CREAT | O_TRUNC);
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
        watchCmd_.readDataLen += kBlockSize;
        watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(kBlockSize);
        watchCmd_.loop += 1;
        blockAttempt_ = 1;
        requestBlock();
        return;
    }
    blockAttempt_ = 0;
    Log::line("===== Fetch Watch Data Complete !!! =====");
    reportProgress(TarnicActionFetchData, watchCmd_.dataLen, watchCmd_.readDataLen);
}

void TarnicManager::requestBlock() {
    sendBytes(checkSumDataToCompare_);
    // Without the port there is nobody to ask again: the fetch ends now instead of after the retries.
    if (exchange_.lastSendFailed()) {
        endFetch(strprintf("Could not ask the watch for block %d: its port cannot be written", blockInFlight()));
        return;
    }
    startAckTimer();
}

bool TarnicManager::fetchUnderWay() const { return currentState_ == TarnicStateFetchBlock && blockAttempt_ > 0; }

int TarnicManager::blockInFlight() const {
    return static_cast<int>(getLe32(checkSumDataToCompare_.data() + 1) / kBlockSize);
}

void TarnicManager::receiveFetchChunk(const Bytes& data) {
    if (!fetchUnderWay()) {
        // The fetch is over (complete or failed): whatever still comes answers nothing that was asked.
        Log::format("Dropped %zu bytes after the fetch ended", data.size());
        return;
    }
    if (draining_) {
        drainChunk(data.size());
        return;
    }
    const std::size_t awaited = kFrameHeader + kBlockSize;
    const std::size_t take = std::min(awaited - receiveData_.size(), data.size());
    receiveData_.insert(receiveData_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    const std::size_t surplus = data.size() - take;
    // The header is judged as soon as it is in: an answer shifted by stray bytes, or to another request,
    // is given up at once instead of after the acknowledge time.
    if (receiveData_.size() >= kFrameHeader &&
        !std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin())) {
        blockFailed("its header does not echo the request", surplus);
        return;
    }
    // Bytes past the answer mean the line added some: the data may be shifted as well.
    if (surplus > 0) {
        blockFailed(strprintf("%zu bytes came beyond the %zu of an answer", surplus, awaited), surplus);
        return;
    }
    if (receiveData_.size() == awaited) handleFetchBlock();
}

void TarnicManager::handleFetchBlock() {
    Log::line("===== DOWNLOAD DATA 32K OK =====");
    if (!appendBlockToDlBin(receiveData_.data() + kFrameHeader, kBlockSize)) {
        const int error = errno;
        endFetch("Cannot append a block to " + dlBinPath() + ": " + systemError(error));
        return;
    }
    resetReceiveDataInfo();
    downloadDataProcess();
}

void TarnicManager::blockFailed(const std::string& why, std::size_t discarded) {
    releaseCheckTimer();
    const int block = blockInFlight();
    if (blockAttempt_ >= kBlockAttempts) {
        endFetch(strprintf("The watch did not deliver block %d (0x%06X) in %d attempts; the last one failed: %s",
                           block, block * kBlockSize, kBlockAttempts, why.c_str()));
        return;
    }
    Log::format("Block %d (0x%06X), attempt %d of %d failed: %s; asking again once the line is quiet", block,
                block * kBlockSize, blockAttempt_, kBlockAttempts, why.c_str());
    drainedBytes_ = receiveData_.size() + discarded;
    resetReceiveDataInfo();
    draining_ = true;
    drainStartedAt_ = loop_.now();
    exchange_.startTimer(kDrainQuietSeconds, [this] { drainEnded(); });
}

void TarnicManager::drainChunk(std::size_t size) {
    drainedBytes_ += size;
    if (loop_.now() - drainStartedAt_ > kDrainLimitSeconds) {
        endFetch(strprintf("The line to the watch did not fall quiet within %.1f s (%zu bytes discarded)",
                           kDrainLimitSeconds, drainedBytes_));
        return;
    }
    exchange_.startTimer(kDrainQuietSeconds, [this] { drainEnded(); });
}

void TarnicManager::drainEnded() {
    if (!fetchUnderWay() || !draining_) return;
    draining_ = false;
    if (stopHere()) return;
    ++blockAttempt_;
    Log::format("Block %d: the line is quiet after %zu discarded bytes; attempt %d of %d", blockInFlight(),
                drainedBytes_, blockAttempt_, kBlockAttempts);
    // The same count as before the first attempt: the bar holds still, and a watcher sees the fetch alive.
    reportProgress(TarnicActionFetchData, watchCmd_.dataLen, watchCmd_.readDataLen - kBlockSize);
    requestBlock();
}

void TarnicManager::endFetch(const std::string& why) {
    releaseCheckTimer();
    resetReceiveDataInfo();
    draining_ = false;
    blockAttempt_ = 0;
    // Nothing is in flight any more: whatever still arrives is dropped, and whoever waits for the
    // exchange to end need not wait.
    currentState_ = TarnicStateIdle;
    fail(TarnicActionFetchData, why);
}

void TarnicManager::portLostDuringFetch(const std::string& what) {
    if (fetchUnderWay()) endFetch("The watch's port " + what + " during the fetch");
}

bool TarnicManager::appendBlockToDlBin(const std::uint8_t* data, std::size_t size) {
    const int fd = FolderFile::open(dlBinPath(), O_WRONLY | O_APPEND);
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
    return ::lstat(dlBinPath().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == kMemorySize;
}

}  // namespace strido
