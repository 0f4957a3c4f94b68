#pragma once

#include "core/life_token.h"
#include "core/main_loop.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace strido {

// A thread of its own for calls that may wait on another process (a D-Bus call, a keyring that asks
// the user to unlock it), so the main loop never waits for them. Calls run one after another in the
// order given, which lets them share a connection that is not safe to use from two threads at once.
// Answers come back through the main loop, and only while the CallThread lives. The thread starts with
// the first call, so an owner that never calls costs no thread.
class CallThread {
public:
    explicit CallThread(LoopHandle loop);
    // Calls not yet started are dropped; the one under way is waited for, so its callers bound its time.
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Waits until the calls already given have run (each bounded by its own time-out), for an owner
    // whose calls must not be lost when it goes: a notification is the only word a service run leaves.
    void finish();

    // Runs work on the thread. Called from one thread (the owner's) only.
    void run(std::function<void()> work);

    // Runs work on the thread, then answer with its result on the main loop, unless this CallThread
    // has gone by then (an answer never reaches an owner that is gone).
    template <typename Result, typename Work, typename Answer>
    void ask(Work work, Answer answer) {
        run([loop = loop_, life = life_.watch(), work = std::move(work), answer = std::move(answer)]() mutable {
            auto result = std::make_shared<Result>(work());
            loop.post([life, answer = std::move(answer), result] {
                if (life.alive()) answer(std::move(*result));
            });
        });
    }

private:
    void serve();

    LoopHandle loop_;
    LifeToken life_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    bool busy_ = false;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace strido
