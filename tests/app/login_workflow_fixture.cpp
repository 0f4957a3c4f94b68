#include "login_workflow_fixture.h"

#include "app/window_request.h"

#include <filesystem>

namespace strido::test {
namespace {

namespace fs = std::filesystem;

// The device folder a start lists watches from; every test of the process uses the same one and
// leaves it empty.
const std::string& deviceFolder() {
    static TempDir folder("strido-app-devices");
    return folder.path();
}

}  // namespace

LoginWorkflowFixture::LoginWorkflowFixture()
    : desktop_("strido-app-test", deviceFolder(), DesktopHome::Transport::Direct) {
    watches.reportTo([this] { return app ? app->serialPortManager() : nullptr; }, deviceFolder());
}

LoginWorkflowFixture::~LoginWorkflowFixture() {
    ownWindow.reset();
    app.reset();
    watches.clear();
    watches.list(deviceFolder());
}

InProcessWatch& LoginWorkflowFixture::plugWatch(const std::string& linkName, WatchSimulatorOptions options) {
    options.linkName = linkName;
    return watches.plug(options);
}

void LoginWorkflowFixture::start(bool withLoginWindow, std::unique_ptr<StridoRunSettingMgr> settings) {
    // A second start in the same test finds the settings the first one left.
    if (!fs::exists(desktop_.settingsFile())) desktop_.writeSettingsFile(settings_);
    if (rememberSignIn_) {
        rememberSignIn_ = false;
        StridoRunSettingMgr stored(nullptr);
        stored.setAccount(kAccount, kPassword);
        stored.saveSettingToFile();
    }
    watches.list(deviceFolder());
    app = std::make_unique<StridoRunAppDelegate>(loop, host);
    if (settings) app->services().setSettings(std::move(settings));
    // The device manager talks to the watches through their link from its first sentence on; the
    // ports are listed on first use as the program's start lists them.
    if (withLoginWindow) app->services().listPortsOnFirstUse();
    TarnicManager& manager = app->services().device();
    manager.setLink(watches.link(manager));
    if (withLoginWindow) {
        app->applicationDidFinishLaunching();
    } else {
        app->createServices();
    }
    const long expected = static_cast<long>(watches.size());
    ASSERT_EQ(app->m_TarnicMgr()->connectDeviceNum(), expected);
}

void LoginWorkflowFixture::createServices() { start(false); }

void LoginWorkflowFixture::launch() { start(true); }

void LoginWorkflowFixture::launchWith(std::unique_ptr<StridoRunSettingMgr> settings) {
    start(true, std::move(settings));
}

void LoginWorkflowFixture::openLoginWindow(bool checkToolVersion) {
    ownWindow = std::make_unique<StridoRunLogingWindowController>(*app, kLoginWindowNib, checkToolVersion);
    ownWindow->showWindow();
}

StridoRunLogingWindowController& LoginWorkflowFixture::controller() const {
    return ownWindow ? *ownWindow : *app->currentWindow<StridoRunLogingWindowController>();
}

void LoginWorkflowFixture::typeCredentials(const std::string& account, const std::string& password) {
    view().account = account;
    view().password = password;
}

}  // namespace strido::test
