#include "http/network_thread.h"

#include "http/http_request.h"

#include <algorithm>

namespace strido {

namespace {
constexpr int kStatusCheckMilliseconds = 250;
}

NetworkThread& NetworkThread::shared() {
    static NetworkThread thread;
    return thread;
}

NetworkThread::NetworkThread() {
    thread_ = std::thread([this] { run(); });
}

// At process exit: requests still running are dropped without a callback, as nobody is left to
// receive one.
NetworkThread::~NetworkThread() {
    stopping_ = true;
    wake();
    thread_.join();
    for (const auto& request : running_) request->detachTransfer();
}

void NetworkThread::enqueue(std::shared_ptr<HTTPRequest> request) {
    {
        const std::lock_guard guard(mutex_);
        waiting_.push_back(std::move(request));
    }
    wake();
}

// Before the thread has its multi handle there is nothing to wake: it looks at the queue as soon as it has.
void NetworkThread::wake() {
    const std::lock_guard guard(mutex_);
    if (multi_) curl().multi_wakeup(multi_.get());
}

void NetworkThread::run() {
    // Opening libcurl is this thread's first work, so that whoever starts the thread early has the
    // library loaded meanwhile without waiting for it.
    CurlMulti multi(curl().multi_init());
    {
        const std::lock_guard guard(mutex_);
        multi_ = std::move(multi);
    }
    while (!stopping_) {
        startWaitingRequests();
        int stillRunning = 0;
        curl().multi_perform(multi_.get(), &stillRunning);
        readFinishedTransfers();
        checkRunningRequests();
        curl().multi_poll(multi_.get(), nullptr, 0, kStatusCheckMilliseconds, nullptr);
    }
}

void NetworkThread::startWaitingRequests() {
    std::vector<std::shared_ptr<HTTPRequest>> starting;
    {
        const std::lock_guard guard(mutex_);
        // A request cancelled while it waited never gets a slot; it fails where it stands.
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if ((*it)->cancelRequested()) {
                starting.push_back(*it);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        while (running_.size() < kMaxConcurrentRequests && !waiting_.empty()) {
            starting.push_back(waiting_.front());
            running_.push_back(waiting_.front());
            waiting_.pop_front();
        }
    }
    for (const auto& request : starting) request->begin(multi_.get());
}

void NetworkThread::readFinishedTransfers() {
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        HTTPRequest* owner = nullptr;
        curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        const auto result = message->data.result;
        if (owner != nullptr) owner->transferDone(result);
    }
}

void NetworkThread::checkRunningRequests() {
    std::vector<std::shared_ptr<HTTPRequest>> finished;
    for (const auto& request : running_) {
        if (!request->complete()) request->statusCheck();
        if (request->complete()) finished.push_back(request);
    }
    if (finished.empty()) return;
    for (const auto& request : finished) request->detachTransfer();
    const std::lock_guard guard(mutex_);
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [](const std::shared_ptr<HTTPRequest>& request) { return request->complete(); }),
                   running_.end());
}

}  // namespace strido
