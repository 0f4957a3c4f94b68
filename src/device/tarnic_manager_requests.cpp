/*
 * Drives one request at a time through the exchange object: beginRequest opens it, steps posted
 * with postStep run later, and the request closes through reportResult, a final reportProgress,
 * endQuietly or idle. A stop asked for with stopAfterExchange waits until one of these happens:
 * the request is reported, a posted step finds the stop, a new request begins, or the stall cap
 * passes. Each of these paths hands the waiters a snapshot from watchState. Reports reach the
 * delegate through deliver, which defers them to the main loop while an operation is starting.
 */
#include "core/log.h"
#include "device/tarnic_manager.h"

// The manager's side of the exchange: requests and the steps they post, stops, timers and reports.

namespace strido {

// Opens a new request and returns its identity. Stops still waiting are released first with the
// current watch state. The drain flag and block-retry counter are cleared so nothing from the
// earlier request carries over.
TarnicRequest TarnicManager::beginRequest(const char* what) {
    // A stop that waited for the request given up has nothing left to wait for.
    if (exchange_.stopRequested()) exchange_.releaseStops(watchState());
    draining_ = false;
    blockAttempt_ = 0;
    return exchange_.begin(what);
}

// Ends the request without any report to the delegate, then lets a waiting stop go on, since no
// report will release it.
void TarnicManager::endQuietly() {
    exchange_.end();
    if (exchange_.stopRequested()) exchange_.releaseStops(watchState());
}

// Queues a member step on the exchange. When it runs it logs its name; if a stop was asked for
// meanwhile, stopHere idles the manager and the step itself never runs.
void TarnicManager::postStep(const char* name, void (TarnicManager::*step)()) {
    exchange_.post([this, name, step] {
        Log::line(name);
        if (stopHere()) return;
        (this->*step)();
    });
}

// Refuses to start a transfer while deliver is inside a final report whose request has a stop
// waiting; the refusal is logged with what.
bool TarnicManager::transfersAllowed(const char* what) {
    if (!stopping_) return true;
    Log::format("A stop is under way: no %s is started", what);
    return false;
}

TarnicWatchState TarnicManager::watchState() const {
    TarnicWatchState state;
    state.inBootLoader = inBootLoader_;
    state.firmwareTouched = firmwareTouched_;
    return state;
}

// Calls done at once when no request is open. Otherwise done waits in the exchange until the
// request ends, and stopCapPassed fires if it has not ended after kStallSeconds.
void TarnicManager::stopAfterExchange(std::function<void(const TarnicWatchState&)> done) {
    if (!exchange_.open()) {
        done(watchState());
        return;
    }
    exchange_.addStop(std::move(done), kStallSeconds, [this] { stopCapPassed(); });
}

void TarnicManager::stopCapPassed() {
    Log::format("The watch did not finish its exchange within %.0f s; request %llu is given up", kStallSeconds,
                static_cast<unsigned long long>(exchange_.current()));
    idle();
    TarnicWatchState state = watchState();
    // Tells the waiting stops that the request was given up rather than finished.
    state.exchangeEnded = false;
    exchange_.releaseStops(state);
}

// Returns true only when a stop has been asked for, after idling the manager and releasing the
// waiting stops; callers then return without doing their step.
bool TarnicManager::stopHere() {
    if (!exchange_.stopRequested()) return false;
    Log::format("Stopped on request after loop = %d", watchCmd_.loop);
    idle();
    exchange_.releaseStops(watchState());
    return true;
}

// Puts the manager back at rest with no report made: the pending timer and received bytes are
// dropped, counters cleared, the state set to idle, and the exchange disarmed and ended.
void TarnicManager::idle() {
    exchange_.releaseTimer();
    resetReceiveDataInfo();
    draining_ = false;
    blockAttempt_ = 0;
    currentState_ = TarnicStateIdle;
    exchange_.disarm();
    exchange_.end();
}

// ---- link, timer, reports ----

void TarnicManager::setLink(std::shared_ptr<TarnicLink> link) { exchange_.setLink(std::move(link)); }

void TarnicManager::sendBytes(const Bytes& data) {
    resetReceiveDataInfo();
    exchange_.send(data);
}

void TarnicManager::setBaudRate(unsigned long rate) { exchange_.setBaudRate(rate); }

void TarnicManager::startAckTimer() { exchange_.startTimer(kAckTimeout, [this] { checkDeviceAckState(); }); }

void TarnicManager::releaseCheckTimer() { exchange_.releaseTimer(); }

// Runs when the acknowledge timer expires. A block fetch under way goes to blockFailed with how
// many bytes arrived out of one header plus one block. Any other state fails its request with a
// logged and stored reason.
void TarnicManager::checkDeviceAckState() {
    const char* const writeFailed = exchange_.lastSendFailed() ? "; the last write to its port failed" : "";
    if (fetchUnderWay()) {
        blockFailed(strprintf("no complete answer within %.1f s (%zu of %zu bytes)%s", kAckTimeout, receiveData_.size(),
                              kFrameHeader + kBlockSize, writeFailed));
        return;
    }
    // The failed action follows the state: firmware write, block fetch or memory query; any other
    // state counts as a connection test.
    int action = TarnicActionTestConnection;
    if (currentState_ == TarnicStateFWWrite) action = TarnicActionUpdateFW;
    if (currentState_ == TarnicStateFetchBlock) action = TarnicActionFetchData;
    if (currentState_ == TarnicStateQueryMemory) action = TarnicActionQueryMemory;
    lastErrorText_ = strprintf("The watch did not answer within %.1f seconds (state %d)%s", kAckTimeout, currentState_,
                               writeFailed);
    Log::line(lastErrorText_);
    exchange_.disarm();
    resetReceiveDataInfo();
    reportResult(action, TarnicStatusFail);
}

void TarnicManager::resetReceiveDataInfo() { receiveData_.clear(); }

// The request's identity is read before the exchange is ended and is carried by the report. ended
// is true, so a waiting stop is released after the report.
void TarnicManager::reportResult(int action, int status) {
    const TarnicRequest request = exchange_.current();
    exchange_.end();
    deliver([request, action, status](TarnicDeviceDelegate& delegate) {
        delegate.actionResultOfTarnicDevice(request, action, status);
    }, true);
}

void TarnicManager::reportProgress(int action, double maxValue, double currentValue) {
    const TarnicRequest request = exchange_.current();
    // Only the final step ends the request: with maxValue 100, currentValue 40 leaves it open,
    // while 100 ends it and lets a waiting stop go on.
    const bool last = currentValue >= maxValue;
    if (last) exchange_.end();
    deliver([request, action, maxValue, currentValue](TarnicDeviceDelegate& delegate) {
        delegate.actionProgreseeOfTarnicDevice(request, action, maxValue, currentValue);
    }, last);
}

// The end of a request is reported before a waiting stop goes on, and no transfer starts from that
// report. A report made while an operation starts waits for the main loop: its receiver learns the
// request's identity from the operation's return first.
void TarnicManager::deliver(const std::function<void(TarnicDeviceDelegate&)>& report, bool ended) {
    if (starting_) {
        // The posted report is dropped if the manager is gone by the time the main loop runs it.
        loop_.post([this, life = lifeWatch(), report] {
            if (!life.alive()) return;
            if (auto* delegate = tarnicDelegate_.get()) report(*delegate);
        });
        return;
    }
    // Only an ended request with a stop pending releases the stops here. stopping_ holds during
    // the report, so transfersAllowed refuses any transfer the receiver would start from it.
    const bool stopped = ended && exchange_.stopRequested();
    stopping_ = stopped;
    if (auto* delegate = tarnicDelegate_.get()) report(*delegate);
    stopping_ = false;
    if (!stopped) return;
    TarnicWatchState state = watchState();
    state.requestFinished = true;
    exchange_.releaseStops(state);
}

void TarnicManager::fail(int action, const std::string& why) {
    exchange_.disarm();
    lastErrorText_ = why;
    Log::line(why);
    reportResult(action, TarnicStatusFail);
}

// Builds the boot-loader frame header: the command byte, then the begin address and the length,
// each appended with putLe32. Room is reserved for the data that follows.
Bytes TarnicManager::frameHeader() const {
    Bytes header{watchCmd_.cmd};
    header.reserve(kFrameHeader + kFrameData);
    putLe32(header, static_cast<std::uint32_t>(watchCmd_.deviceBeginAddr));
    putLe32(header, watchCmd_.length);
    return header;
}

}  // namespace strido
