#pragma once

#include "fake_bus_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace strido::test {

// logind as far as sleep goes: Inhibit hands out a descriptor whose release the fake can see, and the
// test makes it announce PrepareForSleep. Served on its own thread.
class FakeLoginManager {
public:
    explicit FakeLoginManager(const std::string& address);
    ~FakeLoginManager();
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    bool running() const { return service_.running(); }
    void announcePrepareForSleep(bool sleeping);
    struct Request {
        std::string what, who, why, mode;
    };
    // Inhibitor requests so far, as "what:mode".
    std::vector<std::string> inhibitRequests() const;
    // The same, with every argument.
    std::vector<Request> inhibitCalls() const;
    // Whether the holder of the lock handed out for the request at `index` has closed it.
    bool released(std::size_t index) const;
    // Whether every inhibitor handed out so far has been closed by its holder.
    bool allInhibitorsReleased() const;
    // The same two, waiting up to 5 s for it: the bus daemon lets go of its copy of a descriptor it passed
    // on a moment after the holder has it.
    bool releasedSoon(std::size_t index) const;
    bool allInhibitorsReleasedSoon() const;
    // While held, an Inhibit call is taken but not answered: a login manager that is slow or stuck.
    void holdAnswers(bool hold);
    // Whether an Inhibit call has come in since the last holdAnswers.
    bool askedWhileHolding();
    // Each Inhibit call is answered this long after it came in: a busy or slow login manager.
    void delayAnswers(std::chrono::milliseconds delay);

private:
    static const sd_bus_vtable* vtable();
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<int> heldEnds_;
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool holding_ = false;
    bool asked_ = false;
    std::chrono::milliseconds delay_{0};
    FakeBusService service_;
};

}  // namespace strido::test
