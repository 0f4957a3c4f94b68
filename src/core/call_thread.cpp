/*
 * Runs queued work on one worker thread started on demand. run() appends under the mutex, serve()
 * takes items in order, and finish() waits until the queue is empty and nothing is running.
 */
#include "core/call_thread.h"

namespace strido {

CallThread::CallThread(LoopHandle loop) : loop_(std::move(loop)) {}

CallThread::~CallThread() {
    // The life ends first, so answers that ask() posts for work still running are dropped.
    life_.end();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        work_.clear();
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void CallThread::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        work_.push_back(std::move(work));
        // Only the first call starts the thread, and later calls reuse it.
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    }
    queued_.notify_one();
}

void CallThread::finish() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return work_.empty() && !busy_; });
}

void CallThread::serve() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            // Wakes finish() before sleeping once the last item has run.
            if (work_.empty()) idle_.notify_all();
            queued_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (stopping_) return;
            next = std::move(work_.front());
            work_.pop_front();
            busy_ = true;
        }
        next();
    }
}

}  // namespace strido
