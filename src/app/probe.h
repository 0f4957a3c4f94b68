#pragma once

#include "app/pending_step.h"
#include "core/main_loop.h"

#include <functional>

namespace strido {

// How the windows wait for the watch: ask, wait, check, ask again while attempts are left, give up
// after the last wait. The answer is the caller's to notice (it arrives as a device report): it calls
// answered(), and no check of the probe runs after that. One probe at a time: starting again replaces
// the one under way. Goes with its window: the destructor cancels the pending check.
class Probe {
public:
    struct Plan {
        double firstWait = 0;  // from the first question to its check
        double nextWait = 0;   // from each further question to its check
        int attempts = 1;      // questions asked in all before the probe gives up
        // How long after being asked the question reaches the watch (the handshake follows the
        // clock sentence by a fixed time): each wait counts from then.
        double sentAfter = 0;
    };

    // The probe counts unanswered checks in a counter of its own.
    explicit Probe(MainLoop& loop);
    // The probe counts in `unanswered`, which may outlive it: a probe of a later window that shares it
    // goes on counting from where an earlier one was left.
    Probe(MainLoop& loop, int& unanswered);
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Asks at once. Each check that finds no answer counts one; the one that makes `attempts` sets the
    // count back to 0 and gives up, any other asks again.
    void start(const Plan& plan, std::function<void()> ask, std::function<void()> giveUp);
    // The answer came in: the count goes back to 0 and the pending check is dropped. Does nothing while
    // no probe runs.
    void answered();
    // Drops the pending check, leaving the count as it is.
    void stop();
    bool running() const { return check_.pending(); }

private:
    void check();

    PendingStep check_;
    int ownCount_ = 0;
    int& unanswered_;
    Plan plan_;
    std::function<void()> ask_;
    std::function<void()> giveUp_;
};

}  // namespace strido
