// The login window's real views over its controller, against the watch and web service simulators, on
// the Qt main loop in real time.
#include "app/strido_run_app_delegate.h"
#include "app/strido_run_loging_window_controller.h"
#include "core/main_loop.h"
#include "scoped_env.h"
#include "serial/serial_port.h"
#include "serial/serial_port_manager.h"
#include "temp_dir.h"
#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/web_service_simulator.h"
#include "ui/alert_sheet.h"
#include "ui/custom_button.h"
#include "ui/custom_textfield.h"
#include "ui/progress_spinner.h"
#include "ui/qt_main_loop.h"
#include "ui/qt_window_view.h"
#include "ui/sheet_panel.h"
#include "ui/shell_window.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace strido::test {
namespace {

constexpr const char* kAccount = "runner@stridorun.example";
constexpr const char* kPassword = "demo-password";
constexpr int kGenerousMs = 30000;

const std::string& deviceFolder() {
    static TempDir folder("strido-ui-devices");
    return folder.path();
}

// One loop for the whole program, never unset: the shared port discovery reports watches coming and
// going between two tests too, and those reports must not fall into a moment without a loop.
QtMainLoop& processLoop() {
    static auto* loop = new QtMainLoop;
    return *loop;
}

// Catches the addresses the window would open in the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~UrlCatcher() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class LoginWindowViewTest : public ::testing::Test {
public:
    LoginWindowViewTest() : home_("strido-ui-test") {
        env_.set("XDG_DATA_HOME", home_.path() + "/data");
        env_.set("XDG_RUNTIME_DIR", home_.path());
        env_.set("STRIDORUN_DEVICE_DIR", deviceFolder());
        env_.set("STRIDORUN_NO_KEYRING", "1");
        env_.set("LANGUAGE", "en");
        // Desktop notifications of watches coming and going are not what these tests look at.
        env_.unset("DBUS_SESSION_BUS_ADDRESS");
        web.addAccount(kAccount, kPassword);
        web.setToolVersion("0.9.0");
        web.setFirmwareVersion("1.00.18");
        EXPECT_TRUE(web.start());
        const std::string folder = home_.path() + "/data/stridorun";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/setting.plst")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
               "<key>engineering</key><string>on</string>\n<key>strido-url</key><string>"
            << web.baseUrl() << "</string>\n<key>run-url</key><string>" << web.baseUrl()
            << "</string>\n</dict></plist>\n";
    }
    ~LoginWindowViewTest() override {
        app.reset();
        watch.reset();
        web.stop();
        QTest::qWait(20);
    }

    void plugWatch() {
        WatchSimulatorOptions options;
        options.deviceDirectory = deviceFolder();
        watch = std::make_unique<WatchSimulator>(options);
        watch->start();
        watch->plug();
        EXPECT_TRUE(QTest::qWaitFor([&] { return listedWatchPaths() == std::vector<std::string>{watch->slavePath()}; },
                                    kGenerousMs))
            << "the device folder never held the watch alone";
    }

    // The watches plugged into the device folder now; an earlier test's watch must be gone first, since
    // each program instance lists what the folder holds when it starts.
    static std::vector<std::string> listedWatchPaths() {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(deviceFolder())) {
            if (entry.is_symlink()) paths.push_back(std::filesystem::read_symlink(entry.path()).string());
        }
        return paths;
    }

    template <class T>
    T* outlet(const char* name) const {
        return shell.currentView() != nullptr ? shell.currentView()->page()->findChild<T*>(name) : nullptr;
    }
    QLineEdit* field(const char* name) const { return outlet<QLineEdit>(name); }
    AlertSheet* alert() const { return shell.currentView() != nullptr ? shell.currentView()->currentAlert() : nullptr; }

    TempDir home_;
    ScopedEnv env_;
    QtMainLoop& loop = processLoop();
    WebServiceSimulator web;
    std::unique_ptr<WatchSimulator> watch;
    ShellWindow shell;
    std::unique_ptr<StridoRunAppDelegate> app;
    UrlCatcher urls;
};

TEST_F(LoginWindowViewTest, DescriptionHoldsEveryOutletWithItsKindAndATabOrder) {
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->createServices();
    StridoRunLogingWindowController controller(*app, kLoginWindowNib, false);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));

    EXPECT_NE(field("accountTextField"), nullptr);
    ASSERT_NE(field("passWordTextField"), nullptr);
    EXPECT_EQ(field("passWordTextField")->echoMode(), QLineEdit::Password);
    for (const char* name : {"loginBtn", "intAndChinaVerBtn"}) {
        SCOPED_TRACE(name);
        const auto* button = outlet<CustomButton>(name);
        ASSERT_NE(button, nullptr);
        // The word pictures were found and the words are there for screen readers.
        EXPECT_FALSE(button->normalImage().isNull());
        EXPECT_FALSE(button->highlightImage().isNull());
        EXPECT_FALSE(button->accessibleName().isEmpty());
    }
    EXPECT_EQ(outlet<CustomButton>("loginBtn")->accessibleName(), "Sign in");
    ASSERT_NE(outlet<QLabel>("intAndChinaImage"), nullptr);
    EXPECT_FALSE(outlet<QLabel>("intAndChinaImage")->pixmap().isNull());
    for (const char* name : {"registerLable", "forgetPasswordLable", "toStridoLabel"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(outlet<CustomTextfield>(name), nullptr);
        EXPECT_EQ(outlet<CustomTextfield>(name)->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(outlet<CustomTextfield>(name)->url().isEmpty());
    }
    ASSERT_NE(outlet<SheetPanel>("autoLoginPanel"), nullptr);
    EXPECT_FALSE(outlet<SheetPanel>("autoLoginPanel")->isVisible());
    EXPECT_NE(outlet<ProgressSpinner>("autoLoginProgress"), nullptr);

    EXPECT_EQ(field("accountTextField")->nextInFocusChain(), field("passWordTextField"));
    EXPECT_EQ(field("passWordTextField")->nextInFocusChain(), outlet<CustomButton>("loginBtn"));
    // Focus arrives when the window system activates the window, which takes a moment on a busy X server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field("accountTextField")->hasFocus(); }, kGenerousMs));

    QTest::mouseClick(outlet<CustomTextfield>("toStridoLabel"), Qt::LeftButton, Qt::NoModifier,
                      outlet<CustomTextfield>("toStridoLabel")->rect().center() + QPoint(60, 0));
    QTest::keyClick(outlet<CustomTextfield>("registerLable"), Qt::Key_Return);
    ASSERT_FALSE(urls.opened.isEmpty());
    EXPECT_EQ(urls.opened.back(), QUrl("https://account.stridorun.example/register"));
}

TEST_F(LoginWindowViewTest, StartsFindsTheWatchSignsInWithTheSpinnerTurningAndReachesTheSyncWindow) {
    // The service takes a second over the sign-in: the spinner must keep turning meanwhile.
    WebSimFault slow;
    slow.stallSeconds = 1.0;
    web.setFault("/ultima/aaa/login", slow);
    plugWatch();
    QSignalSpy handOvers(&shell, &ShellWindow::handOverRequested);
    QSignalSpy shown(&shell, &ShellWindow::windowShown);
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, kGenerousMs));

    QTest::keyClicks(field("accountTextField"), kAccount);
    QTest::keyClick(field("accountTextField"), Qt::Key_Return);
    EXPECT_TRUE(field("passWordTextField")->hasFocus());
    QTest::keyClicks(field("passWordTextField"), kPassword);

    auto* spinner = outlet<ProgressSpinner>("autoLoginProgress");
    auto* panel = outlet<SheetPanel>("autoLoginPanel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !web.requestsTo("/ultima/aaa/login").empty(); }, kGenerousMs));
    EXPECT_TRUE(panel->isVisible());
    const long framesWhenSent = spinner->frameCount();
    // The login window goes soon after the hand-over: what it showed is read as the hand-over starts.
    long framesAtHandOver = 0;
    bool panelAtHandOver = true;
    bool turningAtHandOver = true;
    QObject::connect(&shell, &ShellWindow::handOverRequested, &shell, [&] {
        framesAtHandOver = spinner->frameCount();
        panelAtHandOver = panel->isVisible();
        turningAtHandOver = spinner->isAnimating();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handOvers.count() == 1; }, kGenerousMs));
    EXPECT_GE(framesAtHandOver - framesWhenSent, 5) << "the spinner stood still during the sign-in";
    EXPECT_EQ(handOvers[0][0].toString(), "StridoRunSyncWindowController");
    EXPECT_FALSE(panelAtHandOver);
    EXPECT_FALSE(turningAtHandOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 2; }, kGenerousMs));
    EXPECT_EQ(shown[1][0].toString(), "StridoRunSyncWindowController");
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(LoginWindowViewTest, RefusedSignInIsAnsweredByKeyboardAndReturnInThePasswordSignsIn) {
    plugWatch();
    QSignalSpy handOvers(&shell, &ShellWindow::handOverRequested);
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->applicationDidFinishLaunching();
    QTest::keyClicks(field("accountTextField"), kAccount);
    QTest::keyClicks(field("passWordTextField"), "not-the-password");

    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr; }, kGenerousMs));
    EXPECT_EQ(alert()->accessibleDescription(),
              "This account cannot sign in. Please check that it has been activated.");
    EXPECT_FALSE(field("passWordTextField")->isEnabled());
    QTest::keyClick(alert(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(alert(), nullptr);
    ASSERT_TRUE(field("passWordTextField")->isEnabled());

    field("passWordTextField")->clear();
    QTest::keyClicks(field("passWordTextField"), kPassword);
    QTest::keyClick(field("passWordTextField"), Qt::Key_Return);
    EXPECT_TRUE(outlet<ProgressSpinner>("autoLoginProgress")->isAnimating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handOvers.count() == 1; }, kGenerousMs));
    EXPECT_EQ(handOvers[0][0].toString(), "StridoRunSyncWindowController");
    EXPECT_EQ(web.requestsTo("/ultima/aaa/login").size(), 2u);
}

TEST_F(LoginWindowViewTest, CloseButtonQuitsOnTheNextLoopPass) {
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->createServices();
    StridoRunLogingWindowController controller(*app, kLoginWindowNib, false);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    // exec() stands for the application's own loop; the close button must end it, from inside it.
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(outlet<CustomButton>("closeBtn"), Qt::LeftButton);
        closed = true;
    });
    QTimer::singleShot(kGenerousMs, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace strido::test

#include "login_window_view_test.moc"
