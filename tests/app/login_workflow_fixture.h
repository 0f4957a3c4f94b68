#pragma once

#include "app/strido_run_app_delegate.h"
#include "app/strido_run_loging_window_controller.h"
#include "core/virtual_clock_loop.h"
#include "device/tarnic_manager.h"
#include "desktop_home.h"
#include "recording_window.h"
#include "settings/strido_run_setting_mgr.h"
#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/web_service_simulator.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strido::test {

// A desktop application on virtual time against the watch simulator (on a pseudo-terminal, found
// through the virtual-device folder) and the web service simulator (on loopback), with recording
// windows. Real answers are waited for in real time; the workflow's own timers fire only when a test
// moves the clock, so a watchdog never fires because the machine was slow.
class LoginWorkflowFixture : public ::testing::Test {
public:
    static constexpr const char* kAccount = DesktopHome::kAccount;
    static constexpr const char* kPassword = DesktopHome::kPassword;
    static constexpr double kRealTimeout = 30.0;

    LoginWorkflowFixture();
    ~LoginWorkflowFixture() override;

    // Plugs in a simulated watch under the given link name.
    WatchSimulator& plugWatch(const std::string& linkName = "SLAB_USBtoUART", WatchSimulatorOptions options = {});
    // Sends the handshake, leaving the watch in its boot loader as an interrupted firmware update does.
    void putWatchInBootLoader(WatchSimulator& watch);
    // Settings keys written into the settings file before launch, beside the simulator's addresses.
    void addSetting(const std::string& key, const std::string& value) { settings_[key] = value; }
    // The next start finds the account and password stored, as after an earlier sign-in, and signs in
    // by itself; without them a start waits for the user.
    void rememberSignIn() { rememberSignIn_ = true; }

    // The services in their order, without a window.
    void createServices();
    // Start-up as the desktop program does it: services, then the login window with the tool check on.
    void launch();
    // A login window of its own, as a logout opens one.
    void openLoginWindow(bool checkToolVersion);

    // The login window's recording, which stays readable after a hand-over.
    RecordedLogin& view() const { return *host.loginView; }
    StridoRunLogingWindowController& controller() const;
    // Types into the two fields as a runner does.
    void typeCredentials(const std::string& account, const std::string& password);

    // Runs the main loop's posted work until the condition holds (real time; the clock stands still).
    bool settle(const std::function<bool()>& condition, double seconds = kRealTimeout);
    std::size_t requestsTo(const std::string& path) const { return web.requestsTo(path).size(); }

    DesktopHome desktop_;
    TempDir& home_ = desktop_.home;
    ScopedEnv& env_ = desktop_.env;
    WebServiceSimulator& web = desktop_.web;
    VirtualClockLoop loop;
    RecordingHost host;
    std::vector<std::unique_ptr<WatchSimulator>> watches;
    std::unique_ptr<StridoRunAppDelegate> app;
    std::unique_ptr<StridoRunLogingWindowController> ownWindow;

private:
    void start(bool withLoginWindow);

    std::map<std::string, std::string> settings_;
    bool rememberSignIn_ = false;
};

}  // namespace strido::test
