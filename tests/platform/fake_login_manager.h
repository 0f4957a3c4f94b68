#pragma once

#include "platform/sd_bus_handles.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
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

    bool running() const { return running_; }
    void announcePrepareForSleep(bool sleeping);
    // Inhibitor requests so far, as "what:mode".
    std::vector<std::string> inhibitRequests() const;
    // Whether every inhibitor handed out so far has been closed by its holder.
    bool allInhibitorsReleased() const;

private:
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);

    SdBusPtr bus_;
    SdBusSlotPtr slot_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> heldEnds_;
};

}  // namespace strido::test
