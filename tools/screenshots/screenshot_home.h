#pragma once

#include "port_denial.h"
#include "port_lock.h"
#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/web_service_simulator.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strido {

// Where the windows' states are brought about: a throw-away application folder, the watch simulator
// on pseudo-terminals in a virtual-device folder, and the web service simulator on loopback with one
// account, a newer firmware for both kinds of watch and no newer program. Every state starts from an
// empty application folder whose settings point both servers at the simulator. The environment it
// changes is put back when it goes.
class ScreenshotHome {
public:
    static constexpr const char* kAccount = "runner@stridorun.example";
    static constexpr const char* kPassword = "demo-password";
    static constexpr const char* kNewFirmware = "1.00.21";

    // Throws std::runtime_error when a folder or the web service simulator cannot be had.
    ScreenshotHome();
    ~ScreenshotHome();
    ScreenshotHome(const ScreenshotHome&) = delete;
    ScreenshotHome& operator=(const ScreenshotHome&) = delete;

    // An empty application folder whose settings file points both servers at the web service
    // simulator, which has its faults cleared and its versions as at the start.
    void reset();
    // The run server at another address (one nobody answers at, say), from the next start of the
    // program on.
    void setRunServer(const std::string& url);
    // The account server at another address, likewise.
    void setAccountServer(const std::string& url);
    // A settings key written beside the servers', from the next start of the program on.
    void addSetting(const std::string& key, const std::string& value);

    // A watch plugged into the virtual-device folder (under its options' link name, which no other
    // watch plugged in holds), and the ones plugged so far.
    WatchSimulator& plugWatch(WatchSimulatorOptions options = {});
    std::vector<std::unique_ptr<WatchSimulator>>& watches() { return watches_; }
    // Unplugs and ends every watch, after letting go of their ports.
    void unplugAll();
    // The port of the watch plugged in last held by someone else, or closed to this user, until the
    // watches are unplugged. Throws std::runtime_error when it cannot be done here.
    void holdPort(PortLock::Holder holder);
    void denyPort(PortDenial::Kind kind);
    // Sends the handshake and takes the boot loader's answer off the line, as the program whose
    // firmware write broke off did: the watch waits in its boot loader. False when it did not answer.
    static bool putInBootLoader(WatchSimulator& watch);

    WebServiceSimulator& web() { return web_; }
    // An address on loopback where no server listens.
    static std::string deadServer();
    // An HTTPS address on loopback whose certificate this computer does not trust, served by a web
    // service whose clock runs a day ahead of this computer's: as a computer whose clock is a day
    // behind sees the real service.
    std::string wrongClockServer();

    // An installed StridoRun.app of an older version with its install helper, in a folder of its own;
    // one that only an administrator may change when `needsRights`. Returns the app folder.
    std::string makeOldInstall(bool needsRights);
    // The installed app folder the program runs from; empty: a build tree.
    void setInstalledApp(std::string folder) { installedApp_ = std::move(folder); }
    const std::string& installedApp() const { return installedApp_; }
    // A file in the home for the state to use.
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // Sets an environment variable until the home goes (or until restored by another set).
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::string folder_;
    std::string deviceFolder_;
    std::map<std::string, std::optional<std::string>> savedEnv_;
    void writeSettings() const;
    // Takes the old installs' folders back from whoever they were given to, and removes them.
    void removeInstalls();

    std::string runServer_;
    std::string accountServer_;
    std::string installedApp_;
    std::map<std::string, std::string> extraSettings_;
    WebServiceSimulator web_;
    std::vector<std::unique_ptr<WatchSimulator>> watches_;
    std::unique_ptr<PortLock> portLock_;
    std::unique_ptr<PortDenial> portDenial_;
    std::unique_ptr<WebServiceSimulator> wrongClockWeb_;
};

}  // namespace strido
