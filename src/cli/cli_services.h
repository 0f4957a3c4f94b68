#pragma once

#include "core/event_loop.h"

#include <memory>

namespace strido {

class SerialPortManager;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;
class UserNotificationCenter;

// The services of one command-line run, all on the run's one main loop, created on first use in the
// order the application uses: settings store (which also picks the language), then the port manager and
// the device manager, then the web manager.
class CliServices {
public:
    CliServices();
    ~CliServices();

    EventLoop& loop() { return loop_; }
    StridoRunSettingMgr& settings();
    SerialPortManager& ports();
    TarnicManager& device();
    TarnicWebManager& web();

private:
    EventLoop loop_;
    std::unique_ptr<StridoRunSettingMgr> settings_;
    std::unique_ptr<UserNotificationCenter> notifications_;
    std::unique_ptr<SerialPortManager> ports_;
    std::unique_ptr<TarnicManager> device_;
    std::unique_ptr<TarnicWebManager> web_;
};

}  // namespace strido
