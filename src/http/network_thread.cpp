#include "http/network_thread.h"

#include "http/http_request.h"

#include <pthread.h>

#include <algorithm>

namespace strido {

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

// Before the thread has its driver there is nothing to wake in libcurl: it looks at the queue as soon
// as it has one.
void NetworkThread::wake() {
    const std::lock_guard guard(mutex_);
    if (driver_) {
        driver_->wake();
    } else {
        queued_.notify_one();
    }
}

void NetworkThread::run() {
    // By this name the thread shows in top -H and /proc/PID/task/*/comm.
    pthread_setname_np(pthread_self(), "network");
    // Opening libcurl is this thread's first work, so that whoever starts the thread early has the
    // library loaded meanwhile without waiting for it.
    if (!curl().usable()) {
        failWithoutLibrary();
        return;
    }
    auto driver = std::make_unique<TransferDriver>();
    {
        const std::lock_guard guard(mutex_);
        driver_ = std::move(driver);
    }
    while (!stopping_) {
        startWaitingRequests();
        driver_->perform();
        // A slot set free may go to a waiting request at once.
        if (letGoOfCompleteRequests()) continue;
        driver_->wait();
    }
}

// Each request fails in its own start, with the library's problem as its message.
void NetworkThread::failWithoutLibrary() {
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        queued_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
        auto failing = std::move(waiting_);
        waiting_.clear();
        guard.unlock();
        for (const auto& request : failing) request->begin(nullptr);
        guard.lock();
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
    for (const auto& request : starting) request->begin(driver_->multi());
}

// A request that finished, failed or was cancelled gives its transfer back and its slot to the next;
// true when one did.
bool NetworkThread::letGoOfCompleteRequests() {
    std::vector<std::shared_ptr<HTTPRequest>> finished;
    for (const auto& request : running_) {
        if (request->complete()) finished.push_back(request);
    }
    if (finished.empty()) return false;
    for (const auto& request : finished) request->detachTransfer();
    const std::lock_guard guard(mutex_);
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [](const std::shared_ptr<HTTPRequest>& request) { return request->complete(); }),
                   running_.end());
    return true;
}

}  // namespace strido
