/*
 * Loads a firmware file, splits it into images with TarnicFirmwareFile, and writes each image to
 * the watch frame by frame before sending the start frame. updateFW loads and parses and then goes
 * through the agent load and connection test, which post step3; the retry skips the agent and
 * reparses the file already held. step3 takes the front image and updateFWProcess sends one frame
 * per call, with handleFirmwareEcho calling it again on each good echo. A finished image is erased
 * from upgradeFWHeaderArray_, and the next step3 is posted until the list is empty.
 */
#include "core/log.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"


namespace strido {
bool TarnicManager::loadFirmwareFile(const std::string& path) {
    // A refused file is not kept: a later retry must not write an older file in its place.
    fwData_.clear();
    hasFirmwareFile_ = false;
    upgradeFWHeaderArray_.clear();
    std::string why;
    // On failure, why carries the reason shown in the message.
    auto data = TarnicFirmwareFile::read(path, firmwareFileProblem_, why);
    if (!data) {
        fail(TarnicActionUpdateFW, "Firmware file " + path + " refused: " + why);
        return false;
    }
    fwData_ = std::move(*data);
    hasFirmwareFile_ = true;
    return true;
}

TarnicRequest TarnicManager::updateFW(const std::string& path) {
    if (!transfersAllowed("firmware write")) return kNoTarnicRequest;
    const TarnicRequest request = beginRequest("firmware write");
    // starting_ is true only while the file is loaded and parsed, and is cleared on both outcomes
    // before returning.
    starting_ = true;
    const bool ready = loadFirmwareFile(path) && parsingFWHeader();
    starting_ = false;
    // A failed start still returns the request; the failure has already been reported through
    // fail.
    if (!ready) return request;
    watchCmd_.fwTotalWriteLen = 0;
    watchCmd_.eModeCommand = TarnicJobUpdateFW;
    postStep(DLBIN_CHECK, &TarnicManager::step1);
    return request;
}

TarnicRequest TarnicManager::retryUpdateFW_WithDownloadAgent() {
    if (!transfersAllowed("firmware write")) return kNoTarnicRequest;
    const TarnicRequest request = beginRequest("firmware write with the running agent");
    starting_ = true;
    bool ready = hasFirmwareFile_;
    if (ready) {
        // The images are parsed again because updateFWProcess erases each image from the list once
        // it is written.
        ready = parsingFWHeader();
    } else {
        fail(TarnicActionUpdateFW, "No firmware file is held to retry the update with");
    }
    starting_ = false;
    if (!ready) return request;
    watchCmd_.eModeCommand = TarnicJobUpdateFW;
    watchCmd_.fwTotalWriteLen = 0;
    postStep(UPDATEFW_NEXT_FW_START, &TarnicManager::step3);
    return request;
}

bool TarnicManager::parsingFWHeader() {
    // Both are reset first, so a failed parse leaves an empty list and step3 then returns at once.
    totalUpgradeFWSize_ = 0;
    upgradeFWHeaderArray_.clear();
    std::string why;
    auto images = TarnicFirmwareFile::parse(fwData_, why);
    if (!images) {
        fail(TarnicActionUpdateFW, "Firmware file refused: " + why);
        return false;
    }
    upgradeFWHeaderArray_ = std::move(*images);
    totalUpgradeFWSize_ = static_cast<std::uint32_t>(TarnicFirmwareFile::totalSize(upgradeFWHeaderArray_));
    return true;
}

void TarnicManager::step3() {
    if (upgradeFWHeaderArray_.empty()) return;
    // Works on a copy of the front image; the list itself is shortened only once the image is
    // fully written.
    cueerntUpgradeFWConfig_ = upgradeFWHeaderArray_.front();
    currentState_ = TarnicStateFWWrite;
    resetReceiveDataInfo();
    watchCmd_.cmd = TarnicBootWrite;
    watchCmd_.deviceBeginAddr = static_cast<std::int32_t>(cueerntUpgradeFWConfig_.fwWriteAddrToDevice);
    watchCmd_.readDataLen = 0;
    watchCmd_.loop = 0;
    watchCmd_.dataLen = cueerntUpgradeFWConfig_.fwDataLen;
    updateFWProcess();
}

void TarnicManager::updateFWProcess() {
    releaseCheckTimer();
    if (watchCmd_.dataLen > watchCmd_.readDataLen) {
        if (stopHere()) return;
        reportProgress(TarnicActionUpdateFW, totalUpgradeFWSize_, static_cast<double>(watchCmd_.fwTotalWriteLen));
        const auto done = static_cast<std::uint32_t>(watchCmd_.readDataLen);
        // Frames are full except the last, e.g. a 300-byte image with 128-byte frames is sent as
        // 128, 128 and 44 bytes.
        const auto remaining = static_cast<std::uint32_t>(watchCmd_.dataLen) - done;
        const std::uint32_t n = remaining >= kFrameData ? static_cast<std::uint32_t>(kFrameData) : remaining;
        watchCmd_.length = n;
        Bytes frame = frameHeader();
        checkSumDataToCompare_ = frame;
        // The source is the image's offset in the file plus the bytes of this image already sent.
        const auto from = fwData_.begin() + cueerntUpgradeFWConfig_.fwReadAddrFromNewFWFile + done;
        frame.insert(frame.end(), from, from + n);
        // checkSumDataToCompare_ holds only the header, and handleFirmwareEcho compares just that
        // prefix of the reply.
        watchCmd_.expectReadLen = kFrameHeader + n;
        // Set before the first send and cleared only when every image is written, so it stays true
        // after any failure partway.
        firmwareTouched_ = true;
        sendBytes(frame);
        startAckTimer();
        watchCmd_.readDataLen += n;
        watchCmd_.fwTotalWriteLen += n;
        watchCmd_.deviceBeginAddr += static_cast<std::int32_t>(n);
        watchCmd_.loop += 1;
        return;
    }
    if (upgradeFWHeaderArray_.empty()) return;
    // The image just finished is the front one, so erasing the front moves the next image up for
    // step3.
    upgradeFWHeaderArray_.erase(upgradeFWHeaderArray_.begin());
    if (!upgradeFWHeaderArray_.empty()) {
        postStep(UPDATEFW_NEXT_FW_START, &TarnicManager::step3);
        return;
    }
    // The line is still at the boot loader's rate: no change before the start frame.
    sendBytes(firmwareStartFrame());
    currentState_ = TarnicStateIdle;
    inBootLoader_ = false;
    firmwareTouched_ = false;
    Log::line("===== Update Watch FW Complete !!! =====");
    reportProgress(TarnicActionUpdateFW, totalUpgradeFWSize_, static_cast<double>(watchCmd_.fwTotalWriteLen));
}

void TarnicManager::handleFirmwareEcho() {
    // Only the echoed header is compared; the data bytes of the reply are not checked.
    if (std::equal(checkSumDataToCompare_.begin(), checkSumDataToCompare_.end(), receiveData_.begin())) {
        resetReceiveDataInfo();
        updateFWProcess();
        return;
    }
    releaseCheckTimer();
    resetReceiveDataInfo();
    Log::line("Response Data ERROR!");
    fail(TarnicActionUpdateFW, strprintf("The watch echoed firmware frame %d wrongly", watchCmd_.loop - 1));
}

}  // namespace strido
