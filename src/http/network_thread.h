#pragma once

#include "http/transfer_driver.h"

#include <atomic>
#include <condition_variable>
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
// the library loads beside that work instead of before it. Without a usable libcurl it fails each
// request it is given with the library's problem.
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
    void failWithoutLibrary();
    void startWaitingRequests();
    bool letGoOfCompleteRequests();

    std::mutex mutex_;
    std::condition_variable queued_;  // only while there is no driver
    std::deque<std::shared_ptr<HTTPRequest>> waiting_;
    std::vector<std::shared_ptr<HTTPRequest>> running_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<TransferDriver> driver_;  // set once by the thread itself, under mutex_
    std::thread thread_;
};

}  // namespace strido
