#include "core/ascii_text.h"
#include "core/log.h"
#include "device/tarnic_manager.h"
#include "device/tarnic_sentence.h"

#include <algorithm>
#include <ctime>

// The text sentences at 9600 baud (identity, memory, erase, clock) and the boot loader's handshake that
// follows the clock sentence.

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
