#pragma once

#include "platform/sd_bus_handles.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace strido::test {

// One object of a desktop service on a test's private bus, served on a thread of its own: what the
// fakes of logind and of the notification daemon share. The vtable's handlers run on that thread, with
// `userdata` as given. An owner holds it as its last member, so that serving starts once the owner's
// state exists and stops before that state goes.
class FakeBusService {
public:
    FakeBusService(const std::string& address, const char* busName, const char* objectPath, const char* interface,
                   const sd_bus_vtable* vtable, void* userdata);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Whether the service took its name on the bus and serves.
    bool running() const { return running_; }
    // Runs `use` while no message is being handled: a bus connection is not for two threads at once.
    void withBus(const std::function<void(sd_bus*)>& use);
    // Stops serving and waits for the thread; no handler runs after it returns.
    void stop();

private:
    SdBusPtr bus_;
    SdBusSlotPtr slot_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex busMutex_;
    std::thread thread_;
};

}  // namespace strido::test
