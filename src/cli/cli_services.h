#pragma once

#include "cli/console_window_host.h"
#include "core/event_loop.h"

#include <memory>

namespace strido {

class SerialPortManager;
class StridoRunAppDelegate;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;
class UserNotificationCenter;

// The services of one command-line run, all on the run's one main loop, created on first use in the
// order the application uses: settings store (which also picks the language), then the port manager and
// the device manager, then the web manager. They live in an application delegate of their own, so
// that the windows' controllers run a command's job with the terminal as their window.
class CliServices {
public:
    CliServices();
    ~CliServices();

    EventLoop& loop() { return loop_; }
    StridoRunSettingMgr& settings();
    SerialPortManager& ports();
    TarnicManager& device();
    TarnicWebManager& web();
    // The desktop's notification centre; null without a session bus.
    UserNotificationCenter* notifications();
    // The application the controllers belong to, its services made.
    StridoRunAppDelegate& app();
    ConsoleWindowHost& host() { return host_; }

private:
    EventLoop loop_;
    ConsoleWindowHost host_{loop_};
    std::unique_ptr<UserNotificationCenter> notifications_;
    bool notificationsTried_ = false;
    std::unique_ptr<SerialPortManager> ports_;
    std::unique_ptr<StridoRunAppDelegate> app_;
};

}  // namespace strido
