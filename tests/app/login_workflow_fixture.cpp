#include "login_workflow_fixture.h"

#include "app/window_request.h"
#include "serial/serial_port_manager.h"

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
    : desktop_("strido-app-test", deviceFolder(), DesktopHome::Transport::Direct) {}

LoginWorkflowFixture::~LoginWorkflowFixture() {
    ownWindow.reset();
    app.reset();
    watches.clear();
    writeDeviceFolder();
}

InProcessWatch& LoginWorkflowFixture::plugWatch(const std::string& linkName, WatchSimulatorOptions options) {
    options.linkName = linkName;
    watches.push_back(std::make_unique<InProcessWatch>(loop, options));
    InProcessWatch& watch = *watches.back();
    watch.setPlugHandler([this](InProcessWatch&, const SerialDeviceInfo& device, bool plugged) {
        watchPlugged(device, plugged);
    });
    watch.plug();
    return watch;
}

void LoginWorkflowFixture::watchPlugged(const SerialDeviceInfo& device, bool plugged) {
    SerialPortManager* ports = app ? app->serialPortManager() : nullptr;
    if (ports == nullptr) {
        writeDeviceFolder();
    } else if (plugged) {
        ports->serialPortsWerePublished({device});
    } else {
        ports->serialPortsWereTerminated({device});
    }
}

void LoginWorkflowFixture::writeDeviceFolder() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(deviceFolder(), ignored)) fs::remove(entry.path(), ignored);
    for (const auto& watch : watches) {
        if (watch->isPlugged()) fs::create_symlink(watch->slavePath(), fs::path(deviceFolder()) / watch->linkName());
    }
}

void LoginWorkflowFixture::putWatchInBootLoader(InProcessWatch& watch) {
    // The watch hears the handshake only at the boot loader's line rate; the answer is taken by the
    // program that sent it, as the program that began the update took it.
    const Bytes answer = watch.answerDirectly(Bytes{0xA0, 0x0A, 0x50, 0x05}, TarnicManager::kBootLoaderBaudRate);
    EXPECT_EQ(answer, (Bytes{0x5F, 0xF5, 0xAF, 0xFA}));
    ASSERT_TRUE(watch.inBootLoader());
}

std::shared_ptr<TarnicLink> LoginWorkflowFixture::watchLink(TarnicManager& manager) {
    return std::make_shared<InProcessWatchLink>([&manager] { return manager.serialPort(); },
                                                [this](const std::string& path) -> InProcessWatch* {
                                                    for (const auto& watch : watches) {
                                                        if (watch->isPlugged() && watch->slavePath() == path) return watch.get();
                                                    }
                                                    return nullptr;
                                                });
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
    writeDeviceFolder();
    app = std::make_unique<StridoRunAppDelegate>(loop, host);
    if (settings) app->services().setSettings(std::move(settings));
    // The device manager talks to the watches through their link from its first sentence on; the
    // ports are listed on first use as the program's start lists them.
    if (withLoginWindow) app->services().listPortsOnFirstUse();
    TarnicManager& manager = app->services().device();
    manager.setLink(watchLink(manager));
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
