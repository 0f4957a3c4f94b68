#pragma once

#include "core/bytes.h"
#include "core/life_token.h"
#include "core/main_loop.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_link.h"

#include <functional>
#include <memory>
#include <vector>

namespace strido {

// The conversation under the device manager's operations: one request in flight at a time, named by
// its identity; its writes, its one timer (acknowledge or drain), the steps it posts on the main loop,
// and the stops that wait for it to end. Main thread only.
class TarnicExchange {
public:
    using StopDone = std::function<void(const TarnicWatchState&)>;

    // `portLink` is the bound serial port, the line used while no other link stands in.
    TarnicExchange(MainLoop& loop, std::shared_ptr<TarnicLink> portLink);
    ~TarnicExchange();
    TarnicExchange(const TarnicExchange&) = delete;
    TarnicExchange& operator=(const TarnicExchange&) = delete;

    // Starts a request, giving up the one in flight: its timer stops and its pending steps are dropped.
    TarnicRequest begin(const char* what);
    // The request is over: its pending steps are dropped, and nothing read from now on answers it.
    void end();
    TarnicRequest current() const { return request_; }
    bool open() const { return open_; }

    // The transport; nullptr returns to the port.
    void setLink(std::shared_ptr<TarnicLink> link) { link_ = std::move(link); }
    void setBaudRate(unsigned long rate);
    // Every write starts a new exchange: bytes read before it (a late echo, the answer to an earlier
    // request) are queued on the main loop ahead of a marker it posts, so they are never its reply.
    void send(const Bytes& data);
    bool lastSendFailed() const { return lastSendFailed_; }
    // Whether bytes now arriving were read after the last write, whose exchange has not failed since.
    bool repliesArmed() const { return repliesArmed_; }
    // The exchange failed: a reply that still comes for it is not taken.
    void disarm();

    void startTimer(double seconds, std::function<void()> fn);
    void releaseTimer();
    bool hasTimer() const { return timer_ != 0; }

    // Runs the step later on the main loop, unless the request has ended or another has begun by then.
    void post(std::function<void()> step);

    // Stops: the first one asked for starts the cap, after which `capPassed` runs.
    void addStop(StopDone done, double capSeconds, std::function<void()> capPassed);
    bool stopRequested() const { return !stops_.empty(); }
    // Lets every waiting stop go on, with where the watch is.
    void releaseStops(const TarnicWatchState& state);

private:
    TarnicLink& line();

    MainLoop& loop_;
    std::shared_ptr<TarnicLink> portLink_;
    std::shared_ptr<TarnicLink> link_;
    TarnicRequest request_ = kNoTarnicRequest;
    bool open_ = false;
    bool lastSendFailed_ = false;
    bool repliesArmed_ = false;
    MainLoop::TimerHandle timer_ = 0;
    MainLoop::TimerHandle stopCap_ = 0;
    std::vector<StopDone> stops_;
    // Renewed with every write: the marker of an earlier one arms nothing.
    LifeToken replyRound_;
    // Renewed with every request and its end: the steps of one that is over never run.
    LifeToken stepRound_;
};

}  // namespace strido
