#include "login_workflow_fixture.h"

#include "app/window_request.h"
#include "core/main_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace strido::test {
namespace {

// The shared discovery manager reads the virtual-device folder once per process, so every test of the
// process plugs its watches into the same folder.
const std::string& deviceFolder() {
    static TempDir folder("strido-app-devices");
    return folder.path();
}

// The four bytes of a boot loader's answer to the handshake, or what came of them within ten seconds.
std::vector<unsigned char> readHandshakeAnswer(int fd) {
    std::vector<unsigned char> answer(4);
    std::size_t got = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got < answer.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t count = ::read(fd, answer.data() + got, answer.size() - got);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    answer.resize(got);
    return answer;
}

}  // namespace

LoginWorkflowFixture::LoginWorkflowFixture() : desktop_("strido-app-test", deviceFolder()) {}

LoginWorkflowFixture::~LoginWorkflowFixture() {
    ownWindow.reset();
    app.reset();
    watches.clear();
    web.stop();
    // Reports of requests still under way find nobody now; let them through before the loop goes.
    loop.runUntil([] { return false; }, 0.05);
}

WatchSimulator& LoginWorkflowFixture::plugWatch(const std::string& linkName, WatchSimulatorOptions options) {
    options.deviceDirectory = deviceFolder();
    options.linkName = linkName;
    watches.push_back(std::make_unique<WatchSimulator>(options));
    watches.back()->start();
    watches.back()->plug();
    return *watches.back();
}

void LoginWorkflowFixture::putWatchInBootLoader(WatchSimulator& watch) {
    const int fd = ::open(watch.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    // The watch hears the handshake only at the boot loader's line rate.
    ::cfsetspeed(&raw, B460800);
    ::tcsetattr(fd, TCSANOW, &raw);
    const unsigned char handshake[] = {0xA0, 0x0A, 0x50, 0x05};
    const bool sent = ::write(fd, handshake, sizeof handshake) == static_cast<ssize_t>(sizeof handshake);
    // The boot loader's answer is taken off the line here, as the program that began the update took it.
    // Left there it would reach the next program to open the port at a moment of the reader's choosing,
    // and could be read together with the answer to that program's own handshake.
    const std::vector<unsigned char> received = sent ? readHandshakeAnswer(fd) : std::vector<unsigned char>{};
    ::close(fd);
    ASSERT_TRUE(sent);
    EXPECT_EQ(received, (std::vector<unsigned char>{0x5F, 0xF5, 0xAF, 0xFA}));
    ASSERT_TRUE(watch.inBootLoader());
}

void LoginWorkflowFixture::start(bool withLoginWindow) {
    // A second start in the same test finds the settings the first one left.
    if (!std::filesystem::exists(desktop_.settingsFile())) desktop_.writeSettingsFile(settings_);
    if (rememberSignIn_) {
        rememberSignIn_ = false;
        StridoRunSettingMgr stored(nullptr);
        stored.setAccount(kAccount, kPassword);
        stored.saveSettingToFile();
    }
    app = std::make_unique<StridoRunAppDelegate>(loop, host);
    if (withLoginWindow) {
        app->applicationDidFinishLaunching();
    } else {
        app->createServices();
    }
    const long expected = static_cast<long>(watches.size());
    ASSERT_TRUE(settle([&] { return app->m_TarnicMgr()->connectDeviceNum() == expected; }));
}

void LoginWorkflowFixture::createServices() { start(false); }

void LoginWorkflowFixture::launch() { start(true); }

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

bool LoginWorkflowFixture::settle(const std::function<bool()>& condition, double seconds) {
    return loop.runUntil(condition, seconds);
}

}  // namespace strido::test
