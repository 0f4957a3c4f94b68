#pragma once

#include "app/strido_run_app_delegate.h"
#include "app/strido_run_loging_window_controller.h"
#include "core/virtual_clock_loop.h"
#include "device/tarnic_manager.h"
#include "desktop_home.h"
#include "in_process_watch.h"
#include "plugged_watches.h"
#include "in_process_web_service.h"
#include "recording_window.h"
#include "settings/strido_run_setting_mgr.h"
#include "tools/websim/web_service_simulator.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strido::test {

// A desktop application on virtual time, with recording windows, against the watch simulator's
// protocol behind the device manager's link (InProcessWatch) and the web service simulator behind the
// request layer's transport (InProcessWebService). Both answer as timers of the test's loop, so the
// loop's clock is the test's only clock: a watch's answer, a web answer and a watchdog each come at
// their own virtual moment, in that order, however loaded the machine is. Nothing waits in real time.
class LoginWorkflowFixture : public ::testing::Test {
public:
    static constexpr const char* kAccount = DesktopHome::kAccount;
    static constexpr const char* kPassword = DesktopHome::kPassword;
    // How much virtual time a step may take before a test calls it lost: longer than any watchdog.
    static constexpr double kPatience = 60.0;

    LoginWorkflowFixture();
    ~LoginWorkflowFixture() override;

    // Plugs in a watch under the given link name: found by the next start's port listing, or arriving
    // at the running application's port manager.
    InProcessWatch& plugWatch(const std::string& linkName = "SLAB_USBtoUART", WatchSimulatorOptions options = {});
    static void putWatchInBootLoader(InProcessWatch& watch) { PluggedWatches::putInBootLoader(watch); }
    // Settings keys written into the settings file before launch, beside the simulator's addresses.
    void addSetting(const std::string& key, const std::string& value) { settings_[key] = value; }
    // The next start finds the account and password stored, as after an earlier sign-in, and signs in
    // by itself; without them a start waits for the user.
    void rememberSignIn() { rememberSignIn_ = true; }

    // The services in their order, without a window.
    void createServices();
    // Start-up as the desktop program does it: services, then the login window with the tool check on.
    void launch();
    // A launch whose settings (and so whose keyring) are the test's own.
    void launchWith(std::unique_ptr<StridoRunSettingMgr> settings);
    // A login window of its own, as a logout opens one.
    void openLoginWindow(bool checkToolVersion);

    // The login window's recording, which stays readable after a hand-over.
    RecordedLogin& view() const { return *host.loginView; }
    StridoRunLogingWindowController& controller() const;
    // Types into the two fields as a runner does.
    void typeCredentials(const std::string& account, const std::string& password);

    // Runs the loop, moving its clock from event to event, until the condition holds or the virtual
    // time given has passed; the clock stops where the condition first held.
    bool runUntil(const std::function<bool()>& condition, double virtualSeconds = kPatience) {
        return loop.stepUntil(condition, virtualSeconds);
    }
    // Waits in real time, the clock standing still, for work another thread of the machine posts: a
    // signal over a private bus, a child process's end. The watch's and the web service's answers
    // never need it.
    bool waitForPosted(const std::function<bool()>& condition, double realSeconds = 30.0) {
        return loop.runUntil(condition, realSeconds);
    }
    // Runs everything due at this moment, the clock standing still.
    void runNow() { loop.advance(0); }
    std::size_t requestsTo(const std::string& path) const { return web.requestsTo(path).size(); }

    DesktopHome desktop_;
    TempDir& home_ = desktop_.home;
    ScopedEnv& env_ = desktop_.env;
    WebServiceSimulator& web = desktop_.web;
    VirtualClockLoop loop;
    InProcessWebService webService{loop, web};
    RecordingHost host;
    PluggedWatches watches{loop};
    std::unique_ptr<StridoRunAppDelegate> app;
    std::unique_ptr<StridoRunLogingWindowController> ownWindow;

private:
    void start(bool withLoginWindow, std::unique_ptr<StridoRunSettingMgr> settings = nullptr);

    std::map<std::string, std::string> settings_;
    bool rememberSignIn_ = false;
};

}  // namespace strido::test
