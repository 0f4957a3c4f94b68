#pragma once

#include "core/main_loop.h"

#include <memory>

namespace strido {

// A background activity's blocking hand-over to the main loop: runAndWait queues a task and waits until
// it has run. The wait never outlasts its reasons: it also ends when the task throws, when the loop goes
// away (it destroys the task unrun) and when the activity's owner calls stop(). Never call runAndWait
// on the main thread: the task could not run while the main thread waits.
class BlockingHandOver {
public:
    enum class Result {
        Ran,      // the task ran to its end
        Failed,   // the task threw; the exception goes on on the main thread
        Stopped,  // stop() was called, or the loop is gone; the task did not run (or not to its end)
    };

    explicit BlockingHandOver(LoopHandle loop);
    ~BlockingHandOver();
    BlockingHandOver(const BlockingHandOver&) = delete;
    BlockingHandOver& operator=(const BlockingHandOver&) = delete;

    Result runAndWait(MainLoop::Task task);
    // Any thread: ends every wait now; tasks not yet started do not run, later calls return Stopped.
    void stop();
    bool stopped() const;

    struct State;

private:
    LoopHandle loop_;
    std::shared_ptr<State> state_;
};

}  // namespace strido
