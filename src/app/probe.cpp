/*
 * Asks a question on a timer until the caller reports an answer or the attempts run out.
 * Unanswered checks are counted in a counter that may be shared between probes.
 */
#include "app/probe.h"

#include <utility>

namespace strido {

Probe::Probe(MainLoop& loop) : check_(loop), unanswered_(ownCount_) {}

Probe::Probe(MainLoop& loop, int& unanswered) : check_(loop), unanswered_(unanswered) {}

void Probe::start(const Plan& plan, std::function<void()> ask, std::function<void()> giveUp) {
    plan_ = plan;
    ask_ = std::move(ask);
    giveUp_ = std::move(giveUp);
    ask_();
    check_.after(plan_.sentAfter + plan_.firstWait, [this] { check(); });
}

void Probe::answered() {
    if (!running()) return;
    unanswered_ = 0;
    check_.cancel();
}

void Probe::stop() { check_.cancel(); }

void Probe::check() {
    // With attempts 3, the third check without an answer brings the count to 3, resets it and
    // gives up. The first two ask again.
    if (++unanswered_ >= plan_.attempts) {
        unanswered_ = 0;
        // Giving up may close the window, and this probe with it.
        const auto giveUp = giveUp_;
        giveUp();
        return;
    }
    ask_();
    check_.after(plan_.sentAfter + plan_.nextWait, [this] { check(); });
}

}  // namespace strido
