/*
 * Builds the desktop program for each test and takes it down again. Every test shares one
 * throw-away device folder and one Qt main loop, both created on first use. plugWatch places a
 * watch in that folder: with Direct transport an in-process watch linked by symlink, otherwise the
 * pseudo-terminal simulator given the folder. It then waits until the folder lists that watch
 * alone. launch builds the application delegate and, for an in-process watch, routes the device
 * manager's link to it before start-up.
 */
#include "desktop_view_fixture.h"

#include "app/app_services.h"
#include "device/tarnic_manager.h"
#include "serial/serial_port.h"
#include "temp_dir.h"

#include <QDesktopServices>
#include <QTest>

#include <filesystem>

namespace strido::test {
namespace {

const std::string& deviceFolder() {
    // Static, so every test in the process uses the same folder; a watch left by one test would
    // show up in the next test's listing.
    static TempDir folder("strido-ui-devices");
    return folder.path();
}

// One loop for the whole program, never unset: the shared port discovery reports watches coming and
// going between two tests too, and those reports must not fall into a moment without a loop.
QtMainLoop& processLoop() {
    // Allocated and never deleted, so it outlives every fixture and static destruction.
    static auto* loop = new QtMainLoop;
    return *loop;
}

}  // namespace

UrlCatcher::UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
    QDesktopServices::setUrlHandler("file", this, "open");
}

UrlCatcher::~UrlCatcher() {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
}

void UrlCatcher::open(const QUrl& url) { opened.append(url); }

DesktopViewFixture::DesktopViewFixture(DesktopHome::Transport transport)
    : desktop_("strido-ui-test", deviceFolder(), transport), loop(processLoop()) {
    // Only Direct transport gets an in-process web service; Http and Https use the simulator
    // listening on loopback.
    if (transport == DesktopHome::Transport::Direct) webService_ = std::make_unique<InProcessWebService>(loop, web);
    desktop_.writeSettingsFile();
}

DesktopViewFixture::~DesktopViewFixture() {
    app.reset();
    watch.reset();
    // Removes the symlink plugWatch created, so the next test's folder holds only its own watch.
    if (ownWatch) std::filesystem::remove(std::filesystem::path(deviceFolder()) / ownWatch->linkName());
    ownWatch.reset();
    web.stop();
    webService_.reset();
    // Lets queued Qt events from the torn-down objects run before the next test starts.
    QTest::qWait(20);
}

void DesktopViewFixture::plugWatch(WatchSimulatorOptions options) {
    options.deviceDirectory = deviceFolder();
    std::string path;
    // webService_ exists only with Direct transport, so it also decides which kind of watch is
    // plugged.
    if (webService_) {
        ownWatch = std::make_unique<InProcessWatch>(loop, options);
        ownWatch->plug();
        path = ownWatch->slavePath();
        std::filesystem::create_symlink(path, std::filesystem::path(deviceFolder()) / ownWatch->linkName());
    } else {
        watch = std::make_unique<WatchSimulator>(options);
        watch->start();
        watch->plug();
        path = watch->slavePath();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedWatchPaths() == std::vector<std::string>{path}; }, kGenerousMs))
        << "the device folder never held the watch alone";
}

void DesktopViewFixture::launch() {
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    if (ownWatch) {
        TarnicManager& manager = app->services().device();
        // The lookup returns the watch only while it is plugged and its slave path equals the path
        // asked for, otherwise nullptr.
        manager.setLink(std::make_shared<InProcessWatchLink>([&manager] { return manager.serialPort(); },
                                                             [this](const std::string& path) -> InProcessWatch* {
                                                                 return ownWatch && ownWatch->isPlugged() &&
                                                                                ownWatch->slavePath() == path
                                                                            ? ownWatch.get()
                                                                            : nullptr;
                                                             }));
    }
    app->applicationDidFinishLaunching();
}

std::vector<std::string> DesktopViewFixture::listedWatchPaths() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder())) {
        // Only symlinks count, each read to its target.
        if (entry.is_symlink()) paths.push_back(std::filesystem::read_symlink(entry.path()).string());
    }
    return paths;
}

}  // namespace strido::test
