#pragma once

#include "fake_bus_service.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace strido::test {

// The desktop's notification daemon as far as the program uses it: GetCapabilities answers the
// capabilities given (none by default), Notify answers an id and records what it was asked to show;
// CloseNotification records the id. Served on its own thread.
class FakeNotificationService {
public:
    struct Shown {
        std::string appName;
        std::string summary;
        std::string body;
        bool suppressSound = false;
    };

    explicit FakeNotificationService(const std::string& address, std::vector<std::string> capabilities = {});
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    bool running() const { return service_.running(); }
    std::vector<Shown> shown() const;
    std::vector<std::uint32_t> closed() const;
    int capabilityQueries() const;

    static constexpr std::uint32_t kFirstId = 42;

private:
    static const sd_bus_vtable* vtable();
    static int onNotify(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onClose(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onCapabilities(sd_bus_message* message, void* userdata, sd_bus_error* error);

    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<std::uint32_t> closed_;
    std::uint32_t nextId_ = kFirstId;
    const std::vector<std::string> capabilities_;
    int capabilityQueries_ = 0;
    FakeBusService service_;
};

}  // namespace strido::test
