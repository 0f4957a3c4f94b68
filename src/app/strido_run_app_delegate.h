#pragma once

#include "app/app_services.h"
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
class JobStop;
class CallThread;
class WatchJobLocks;

// The root of the desktop application: has the services every window shares made (AppServices), keeps
// them for the life of the process, opens the login window and closes the watch's port at the end.
// Windows reach the services through it.
class StridoRunAppDelegate {
public:
    // followSleep closes the ports around sleep; by default the desktop's own, which lets a fetch under
    // way end in order first.
    StridoRunAppDelegate(MainLoop& loop, WindowHost& host, SleepWatchStarter followSleep = {});
    ~StridoRunAppDelegate();
    StridoRunAppDelegate(const StridoRunAppDelegate&) = delete;
    StridoRunAppDelegate& operator=(const StridoRunAppDelegate&) = delete;

    // The services, then the login window with the tool check on. The serial ports are listed once the
    // window is painted, or earlier when the window asks for them.
    void applicationDidFinishLaunching();
    // Every service, in AppServices' order, the serial ports listed.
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
    // Whether this build can trust an update and so install one: only with an update signing key built
    // in (updateKeyBuiltIn); otherwise an offered update sends the user to the download page.
    bool installsUpdates() const { return installsUpdates_; }
    void setInstallsUpdates(bool on) { installsUpdates_ = on; }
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

    // The services made so far; each is null before it is made.
    TarnicManager* m_TarnicMgr() const { return services_.deviceIfMade(); }
    TarnicWebManager* m_TarnicWebMgr() const { return services_.webIfMade(); }
    StridoRunSettingMgr* m_TarnicSettingMgr() const { return services_.settingsIfMade(); }
    AdminAuthentication* m_adminAuth() const { return services_.adminAuthIfMade(); }
    // The watch discovery the device manager was made with.
    SerialPortManager* serialPortManager() const { return services_.portsIfMade(); }
    void setM_adminAuth(std::unique_ptr<AdminAuthentication> adminAuth);
    // Makes each service on first use, for a front end that needs only some of them.
    AppServices& services() { return services_; }

    // The sleep and shutdown inhibitor of the watch job under way.
    WatchJobLocks& jobLocks() const { return *jobLocks_; }

    MainLoop& mainLoop() const { return loop_; }
    WindowHost& windowHost() const { return host_; }

private:
    MainLoop& loop_;
    WindowHost& host_;
    std::unique_ptr<WindowController> makeWindow(const WindowRequest& request);
    // Follows the system's sleep for the port manager, through systemWillSleep and systemDidWake.
    SleepWatchStarter followSleepEndingFetch();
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
    AppServices services_;
    std::string bundlePath_;
    bool installsUpdates_;
    Launcher launcher_;
    // Tidying up after earlier runs, off the main thread; waited for when the program ends.
    std::unique_ptr<CallThread> housekeeping_;
    LifeToken life_;
};

}  // namespace strido
