/*
 * Lets a background thread post a task to the main loop and block until it ends. The task carries
 * a shared Completion whose destructor marks the shared Outcome finished, so the waiter wakes
 * whether the task ran, threw or was destroyed unrun. stop() sets the shared State's flag and
 * wakes all waiters at once.
 */
#include "core/blocking_hand_over.h"

#include <condition_variable>
#include <mutex>

namespace strido {

struct BlockingHandOver::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

namespace {

struct Outcome {
    bool started = false;
    bool ran = false;
    bool finished = false;
};

// Travels with the queued task; whichever way the task ends (run, thrown out of, or destroyed unrun by
// a loop that goes away), the last copy's end tells the waiting thread.
class Completion {
public:
    Completion(std::shared_ptr<BlockingHandOver::State> state, std::shared_ptr<Outcome> outcome)
        : state_(std::move(state)), outcome_(std::move(outcome)) {}
    ~Completion() {
        {
            std::lock_guard lock(state_->mutex);
            outcome_->finished = true;
        }
        state_->changed.notify_all();
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // False when the hand-over was stopped before the task could start.
    bool start() {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return false;
        outcome_->started = true;
        return true;
    }
    void ran() {
        std::lock_guard lock(state_->mutex);
        outcome_->ran = true;
    }

private:
    std::shared_ptr<BlockingHandOver::State> state_;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace

BlockingHandOver::BlockingHandOver(LoopHandle loop) : loop_(std::move(loop)), state_(std::make_shared<State>()) {}

BlockingHandOver::~BlockingHandOver() { stop(); }

BlockingHandOver::Result BlockingHandOver::runAndWait(MainLoop::Task task) {
    auto outcome = std::make_shared<Outcome>();
    {
        // The local owner goes at the block's end, so afterwards only the posted copy decides when
        // finished is set.
        auto completion = std::make_shared<Completion>(state_, outcome);
        if (stopped()) return Result::Stopped;
        loop_.post([completion, task = std::move(task)] {
            // A task dequeued after stop() is skipped, and destroying the lambda still marks it
            // finished.
            if (!completion->start()) return;
            task();
            // This is skipped when the task throws, so ran stays false and the wait reports
            // Failed.
            completion->ran();
        });
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return outcome->finished || state_->stopped; });
    if (outcome->ran) return Result::Ran;
    // Started and finished without ran means the task threw. Anything else is Stopped, such as
    // stop() before the task began or while it was still running.
    return outcome->started && outcome->finished ? Result::Failed : Result::Stopped;
}

void BlockingHandOver::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
}

bool BlockingHandOver::stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

}  // namespace strido
