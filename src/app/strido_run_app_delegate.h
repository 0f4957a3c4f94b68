#pragma once

#include "app/window_controller.h"
#include "app/window_host.h"
#include "app/window_request.h"
#include "core/life_token.h"
#include "core/main_loop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strido {

class StridoRunLogingWindowController;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;
class AdminAuthentication;
class JobStop;
class WatchJobLocks;
class SerialPortManager;
class UserNotificationCenter;

// The root of the desktop application: creates the services every window shares, in an order that
// matters (the web manager reads the settings store), keeps them for the life of the process, opens the
// login window and closes the watch's port at the end. Windows reach the services through it.
class StridoRunAppDelegate {
public:
    StridoRunAppDelegate(MainLoop& loop, WindowHost& host);
    ~StridoRunAppDelegate();
    StridoRunAppDelegate(const StridoRunAppDelegate&) = delete;
    StridoRunAppDelegate& operator=(const StridoRunAppDelegate&) = delete;

    // The services, then the login window with the tool check on.
    void applicationDidFinishLaunching();
    // Settings store (which also picks the language), device manager, web manager, privileged command
    // runner, in that order.
    void createServices();
    // Closes every listed serial port, then gives up the windows and the services.
    void applicationWillTerminate();

    // Every change of window goes through here: the next window takes the current one's place and
    // top-left corner. The window that asked stays alive until the next pass of the main loop, since
    // the hand-over runs inside one of its own steps.
    void handOver(const WindowRequest& next);
    // Asks the application to end on the next pass of the main loop.
    void terminate();
    // A logout, shutdown or kill (SIGTERM, SIGINT, SIGHUP): the job under way ends in order (JobStop),
    // then the application ends. Later calls do nothing; a second signal never gets here, it ends the
    // program at once.
    void terminateAfterJob(int signal);
    // The window on screen goes, with its timers, and none takes its place; not for a window's own step.
    void closeWindow();

    // Starts the program of bundlePath() again, `delay` seconds from now, from a shell in a session of
    // its own that outlives this process, then asks the application to end. The delay lets this
    // process quit and let go of the watch's port first.
    void relaunchAfterDelay(float delay);
    // The installed "StridoRun.app" the program runs from, as found at start-up: a tool update swaps a
    // new folder in under the same path, which is the one to start again. Empty in a build tree.
    const std::string& bundlePath() const { return bundlePath_; }
    void setBundlePath(std::string path) { bundlePath_ = std::move(path); }
    // Starts a command detached from this process; ChildProcess::startDetached unless replaced, as
    // tests do to write the restart down instead of running it.
    using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

    WindowController* windowController() const { return windowController_.get(); }
    // The window on screen when it is of the given kind, else nothing.
    template <class Controller>
    Controller* currentWindow() const {
        return dynamic_cast<Controller*>(windowController_.get());
    }

    TarnicManager* m_TarnicMgr() const { return m_TarnicMgr_.get(); }
    TarnicWebManager* m_TarnicWebMgr() const { return m_TarnicWebMgr_.get(); }
    StridoRunSettingMgr* m_TarnicSettingMgr() const { return m_TarnicSettingMgr_.get(); }
    AdminAuthentication* m_adminAuth() const { return m_adminAuth_.get(); }
    // The watch discovery the device manager was made with; null before createServices().
    SerialPortManager* serialPortManager() const { return ports_.get(); }
    void setM_TarnicMgr(std::unique_ptr<TarnicManager> manager);
    void setM_TarnicWebMgr(std::unique_ptr<TarnicWebManager> manager);
    void setM_TarnicSettingMgr(std::unique_ptr<StridoRunSettingMgr> settings);
    void setM_adminAuth(std::unique_ptr<AdminAuthentication> adminAuth);

    // The sleep and shutdown inhibitor of the watch job under way.
    WatchJobLocks& jobLocks() const { return *jobLocks_; }

    MainLoop& mainLoop() const { return loop_; }
    WindowHost& windowHost() const { return host_; }

private:
    MainLoop& loop_;
    WindowHost& host_;
    std::unique_ptr<WindowController> makeWindow(const WindowRequest& request);
    // Sleep comes: a fetch under way ends in order before the ports close, and the sync window
    // follows on wake.
    void systemWillSleep(const std::function<void()>& closePorts);
    void systemDidWake(const std::function<void()>& reopenPorts);

    std::unique_ptr<WindowController> windowController_;
    std::vector<std::unique_ptr<WindowController>> retired_;
    std::unique_ptr<JobStop> quitStop_;
    std::unique_ptr<JobStop> sleepStop_;
    bool syncWindowOnWake_ = false;
    bool wokeDuringStop_ = false;
    std::unique_ptr<WatchJobLocks> jobLocks_;
    std::unique_ptr<UserNotificationCenter> notifications_;
    std::unique_ptr<SerialPortManager> ports_;
    std::unique_ptr<TarnicManager> m_TarnicMgr_;
    std::unique_ptr<TarnicWebManager> m_TarnicWebMgr_;
    std::unique_ptr<StridoRunSettingMgr> m_TarnicSettingMgr_;
    std::unique_ptr<AdminAuthentication> m_adminAuth_;
    std::string bundlePath_;
    Launcher launcher_;
    LifeToken life_;
};

}  // namespace strido
