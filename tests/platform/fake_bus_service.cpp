/*
 * Connects to the given bus as a client, publishes one object with the given vtable, takes a
 * well-known name, and then serves calls on its own thread until stopped. Any failing step returns
 * early and leaves running false, with no thread started.
 */
#include "fake_bus_service.h"

namespace strido::test {

FakeBusService::FakeBusService(const std::string& address, const char* busName, const char* objectPath,
                               const char* interface, const sd_bus_vtable* vtable, void* userdata) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return;
    bus_.reset(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(raw, &slot, objectPath, interface, vtable, userdata) < 0) return;
    slot_.reset(slot);
    if (sd_bus_request_name(raw, busName, 0) < 0) return;
    running_ = true;
    thread_ = std::thread([this] {
        while (!stop_) {
            std::unique_lock lock(busMutex_);
            const int r = sd_bus_process(bus_.get(), nullptr);
            lock.unlock();
            if (r > 0) continue;
            // When nothing was processed, waits up to 20 ms (the timeout is in microseconds), so
            // stop_ is seen within that time.
            sd_bus_wait(bus_.get(), 20'000);
        }
    });
}

FakeBusService::~FakeBusService() { stop(); }

void FakeBusService::withBus(const std::function<void(sd_bus*)>& use) {
    std::lock_guard lock(busMutex_);
    use(bus_.get());
}

void FakeBusService::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace strido::test
