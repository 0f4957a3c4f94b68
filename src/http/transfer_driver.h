#pragma once

#include "http/curl_handles.h"

namespace strido {

// One libcurl multi handle and the steps that drive its transfers, for the network thread and for a
// request run on its caller's thread alike. Progress, the idle, connect and overall time-outs are
// libcurl's own (options each request sets), so between two steps the thread sleeps in libcurl's poll
// until a socket or one of libcurl's timers needs it, or wake() is called; with no transfer running it
// does not wake at all. Needs a usable library (curl().usable()).
class TransferDriver {
public:
    TransferDriver();
    TransferDriver(const TransferDriver&) = delete;
    TransferDriver& operator=(const TransferDriver&) = delete;

    CURLM* multi() const { return multi_.get(); }
    // Moves every transfer that can move and hands each finished one to its request.
    void perform();
    // Sleeps until a transfer needs the thread again or wake() is called.
    void wait();
    // Ends the current or next wait at once; from any thread.
    void wake();

private:
    CurlMulti multi_;
};

}  // namespace strido
