#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace strido {

// Closes without flushing: every message this program sends is a call that already waited for its
// answer, and a flush on a bus that stopped answering would stall the exit for its whole time-out.
struct SdBusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

using SdBusPtr = std::unique_ptr<sd_bus, SdBusCloser>;
using SdBusSlotPtr = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;

// Owns an sd_bus_error and frees it on scope exit.
class SdBusError {
public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&error_); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;

    sd_bus_error* get() { return &error_; }
    const char* message() const { return error_.message != nullptr ? error_.message : "unknown error"; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace strido
