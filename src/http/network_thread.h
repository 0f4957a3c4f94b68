#pragma once

#include "http/curl_handles.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace strido {

class HTTPRequest;

// The one thread on which every asynchronous request does its network work: a queue that runs at
// most kMaxConcurrentRequests requests at once over one libcurl multi handle (which also keeps
// idle connections for reuse). Created on first use, it runs for the life of the process. Its first work is
// opening libcurl (curl_library.h): the desktop program starts it before it builds its first window, so
// the library loads beside that work instead of before it.
class NetworkThread {
public:
    static constexpr std::size_t kMaxConcurrentRequests = 4;

    static NetworkThread& shared();

    void enqueue(std::shared_ptr<HTTPRequest> request);
    // Makes the thread look at its requests now (a cancel, a new request).
    void wake();

private:
    NetworkThread();
    ~NetworkThread();
    void run();
    void startWaitingRequests();
    void readFinishedTransfers();
    void checkRunningRequests();

    std::mutex mutex_;
    std::deque<std::shared_ptr<HTTPRequest>> waiting_;
    std::vector<std::shared_ptr<HTTPRequest>> running_;
    std::atomic<bool> stopping_{false};
    CurlMulti multi_;  // set once by the thread itself, under mutex_
    std::thread thread_;
};

}  // namespace strido
