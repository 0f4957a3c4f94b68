/*
 * Tracks the one request in flight and guards its replies and steps with two life tokens. begin
 * hands out a process-wide increasing identity, cancels the timer and renews stepRound_, so steps
 * posted for an earlier request are dropped. send renews replyRound_ and posts a marker that sets
 * repliesArmed_ only while no later send or disarm has renewed the round. Stops collect in stops_;
 * the first one arms a single capped timer, and releaseStops cancels that timer and calls each
 * waiting stop once.
 */
#include "device/tarnic_exchange.h"

#include "core/log.h"

#include <atomic>

namespace strido {
namespace {

// One count for every manager of the process, so that two managers (two apps in one test, say) never
// hand out the same identity.
TarnicRequest nextRequest() {
    static std::atomic<TarnicRequest> last{kNoTarnicRequest};
    // The atomic pre-increment makes the first identity 1, so 0 never names a request.
    return ++last;
}

unsigned long long number(TarnicRequest request) { return static_cast<unsigned long long>(request); }

}  // namespace

TarnicExchange::TarnicExchange(MainLoop& loop, std::shared_ptr<TarnicLink> portLink)
    : loop_(loop), portLink_(std::move(portLink)) {}

TarnicExchange::~TarnicExchange() {
    // Both rounds are ended before the members go, so queued markers and steps that check alive()
    // leave this object alone.
    replyRound_.end();
    stepRound_.end();
    releaseTimer();
    if (stopCap_ != 0) loop_.cancel(stopCap_);
}

TarnicRequest TarnicExchange::begin(const char* what) {
    if (open_) Log::format("Request %llu is given up for the next one", number(request_));
    releaseTimer();
    stepRound_.renew();
    request_ = nextRequest();
    open_ = true;
    Log::format("Request %llu: %s", number(request_), what);
    return request_;
}

void TarnicExchange::end() {
    open_ = false;
    stepRound_.renew();
}

TarnicLink& TarnicExchange::line() { return link_ ? *link_ : *portLink_; }

void TarnicExchange::setBaudRate(unsigned long rate) { line().setBaudRate(rate); }

void TarnicExchange::send(const Bytes& data) {
    // The marker is posted before the write. Bytes read after the write queue behind it and find
    // the exchange armed, while bytes already queued run first and find it disarmed.
    repliesArmed_ = false;
    replyRound_.renew();
    loop_.post([this, round = replyRound_.watch()] {
        if (round.alive()) repliesArmed_ = true;
    });
    // A failed write is only recorded and logged; callers check lastSendFailed().
    lastSendFailed_ = !line().sendData(data);
    if (lastSendFailed_) Log::line("Could not write to the watch's port");
}

void TarnicExchange::disarm() {
    repliesArmed_ = false;
    replyRound_.renew();
}

void TarnicExchange::startTimer(double seconds, std::function<void()> fn) {
    releaseTimer();
    timer_ = loop_.schedule(seconds, [this, fn = std::move(fn)] {
        // Cleared before fn runs, so a startTimer inside fn does not cancel the handle that just
        // fired, and hasTimer() reads false there.
        timer_ = 0;
        fn();
    });
}

void TarnicExchange::releaseTimer() {
    if (timer_ != 0) loop_.cancel(timer_);
    timer_ = 0;
}

void TarnicExchange::post(std::function<void()> step) {
    loop_.post([round = stepRound_.watch(), step = std::move(step)] {
        if (round.alive()) step();
    });
}

void TarnicExchange::addStop(StopDone done, double capSeconds, std::function<void()> capPassed) {
    stops_.push_back(std::move(done));
    // Later stops only wait: the cap and the log line belong to the first.
    if (stops_.size() > 1) return;
    Log::format("Stop: request %llu ends after the exchange in flight", number(request_));
    stopCap_ = loop_.schedule(capSeconds, [this, capPassed = std::move(capPassed)] {
        stopCap_ = 0;
        capPassed();
    });
}

void TarnicExchange::releaseStops(const TarnicWatchState& state) {
    if (stopCap_ != 0) loop_.cancel(stopCap_);
    stopCap_ = 0;
    // The list is taken out before the callbacks run, so a stop added by one of them goes into a
    // fresh list and starts its own cap.
    auto stops = std::move(stops_);
    stops_.clear();
    for (auto& done : stops) done(state);
}

}  // namespace strido
