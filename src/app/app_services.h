#pragma once

#include "core/main_loop.h"
#include "core/sleep_watch.h"

#include <memory>

namespace strido {

class AdminAuthentication;
class SerialPortManager;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;
class UserNotificationCenter;

// The services the windows' controllers share, for the desktop program and the command line alike. Each
// is made on first use, after the ones it builds on, so they always come in one order: settings store
// (which also picks the language), port manager, desktop notifications, device manager, web manager
// (which reads the settings store), privileged command runner. They go in the reverse order. A command
// that needs only the settings or only the ports makes nothing else.
class AppServices {
public:
    // followSleep closes the ports around sleep; each front end hands in its own.
    AppServices(MainLoop& loop, SleepWatchStarter followSleep);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    StridoRunSettingMgr& settings();
    SerialPortManager& ports();
    // Null without a session bus: there is no desktop to notify then.
    UserNotificationCenter* notifications();
    TarnicManager& device();
    TarnicWebManager& web();
    AdminAuthentication* adminAuth();
    // Every service, in order.
    void makeAll();
    // The port manager made from now on lists the ports on first use of the list, or on its start().
    void listPortsOnFirstUse() { listPortsOnFirstUse_ = true; }

    // What exists already, without making anything.
    StridoRunSettingMgr* settingsIfMade() const { return settings_.get(); }
    SerialPortManager* portsIfMade() const { return ports_.get(); }
    TarnicManager* deviceIfMade() const { return device_.get(); }
    TarnicWebManager* webIfMade() const { return web_.get(); }
    AdminAuthentication* adminAuthIfMade() const { return adminAuth_.get(); }
    // The settings store to use, before one is made (one with a keyring of the caller's choosing).
    void setSettings(std::unique_ptr<StridoRunSettingMgr> settings);
    // Replaces the privileged command runner; null leaves the program without one.
    void setAdminAuth(std::unique_ptr<AdminAuthentication> adminAuth);

    // Closes every listed port, then gives up the services in the reverse order.
    void tearDown();

private:
    MainLoop& loop_;
    SleepWatchStarter followSleep_;
    bool listPortsOnFirstUse_ = false;
    std::unique_ptr<StridoRunSettingMgr> settings_;
    std::unique_ptr<SerialPortManager> ports_;
    std::unique_ptr<UserNotificationCenter> notifications_;
    bool notificationsTried_ = false;
    std::unique_ptr<TarnicManager> device_;
    std::unique_ptr<TarnicWebManager> web_;
    std::unique_ptr<AdminAuthentication> adminAuth_;
    bool adminAuthSet_ = false;
};

}  // namespace strido
