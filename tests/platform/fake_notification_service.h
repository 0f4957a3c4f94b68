#pragma once

#include "platform/sd_bus_handles.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace strido::test {

// The desktop's notification daemon as far as the program uses it: Notify answers an id and records
// what it was asked to show; CloseNotification records the id. Served on its own thread.
class FakeNotificationService {
public:
    struct Shown {
        std::string appName;
        std::string summary;
        std::string body;
        bool suppressSound = false;
    };

    explicit FakeNotificationService(const std::string& address);
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    bool running() const { return running_; }
    std::vector<Shown> shown() const;
    std::vector<std::uint32_t> closed() const;

    static constexpr std::uint32_t kFirstId = 42;

private:
    static int onNotify(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onClose(sd_bus_message* message, void* userdata, sd_bus_error* error);

    SdBusPtr bus_;
    SdBusSlotPtr slot_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<std::uint32_t> closed_;
    std::uint32_t nextId_ = kFirstId;
};

}  // namespace strido::test
