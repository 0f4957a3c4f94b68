#pragma once

#include "cli/command_loop.h"
#include "cli/console_window_host.h"
#include "core/sleep_watch.h"

#include <memory>

namespace strido {

class SerialPortManager;
class StridoRunAppDelegate;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;
class UserNotificationCenter;

// The services of one command-line run, all on the run's one main loop, made on first use by the
// application's own service factory (AppServices), in its order. They live in an application delegate
// of their own, so that the windows' controllers run a command's job with the terminal as their window.
// The loop is the caller's: the program's in real time, or a test's on a virtual clock.
class CliServices {
public:
    CliServices(CommandLoop loop, SleepWatchStarter followSleep);
    ~CliServices();
    CliServices(const CliServices&) = delete;
    CliServices& operator=(const CliServices&) = delete;

    const CommandLoop& loop() const { return loop_; }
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
    CommandLoop loop_;
    ConsoleWindowHost host_{loop_.loop()};
    std::unique_ptr<StridoRunAppDelegate> app_;
};

}  // namespace strido
