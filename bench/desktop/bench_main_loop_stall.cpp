// The desktop program's main loop while it works: the program as its main() builds it (the Qt main loop,
// the shell window, the application delegate, the real windows), in a throw-away home against the watch
// and web service simulators, is taken through the launch, a whole sync, a firmware update and a tool
// update by clicks. A 10 ms timer on the same loop notes the longest time between two of its ticks; that
// is how long the window could not answer anything. Prints the longest gap per job (the program's own
// set-up up to its first painted window apart):
//   build/bin/bench_main_loop_stall            (offscreen; QT_QPA_PLATFORM=xcb under xvfb-run works too)
//   build/bin/bench_main_loop_stall --slow-login-manager 500
//       the same beside a login manager (on a private system bus) that answers each sleep and shutdown
//       lock 500 ms late, as a busy one may
#include "app/strido_run_app_delegate.h"
#include "device/tarnic_manager.h"
#include "desktop_home.h"
#include "fake_login_manager.h"
#include "private_session_bus.h"
#include "settings/strido_run_setting_mgr.h"
#include "temp_dir.h"
#include "tools/watchsim/watch_simulator.h"
#include "ui/alert_sheet.h"
#include "ui/qt_login_view.h"
#include "ui/qt_main_loop.h"
#include "ui/qt_preference_view.h"
#include "ui/qt_progress_view.h"
#include "ui/qt_sync_view.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace strido;

namespace {

constexpr int kTickMs = 10;
constexpr int kJobMs = 180000;
constexpr const char* kSyncWindow = "StridoRunSyncWindowController";
constexpr const char* kProgressWindow = "StridoRunUploadWindowController";
constexpr const char* kPreferenceWindow = "StridoRunPreferenceWindowController";

// The longest time between two ticks of a 10 ms timer on the main loop since the last reset.
class GapMeter {
public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            // With STRIDO_BENCH_GAPS set, each long gap goes to standard error beside the program's log.
            if (showGaps_ && now - last_ > 30'000'000) std::fprintf(stderr, "== gap of %.1f ms\n", (now - last_) / 1e6);
            last_ = now;
        });
        clock_.start();
        reset();
        timer_.start(kTickMs);
    }
    void reset() {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    double longestMs() const { return std::max(longest_, clock_.nsecsElapsed() - last_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    const bool showGaps_ = std::getenv("STRIDO_BENCH_GAPS") != nullptr;
};

// Addresses the windows would open in a browser go nowhere.
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl&) {}
};

struct Bench {
    test::TempDir devices{"strido-bench-stall-devices"};
    test::DesktopHome desktop{"strido-bench-stall", devices.path()};
    QtMainLoop loop;
    ShellWindow shell;
    std::unique_ptr<WatchSimulator> watch;
    std::unique_ptr<StridoRunAppDelegate> app;

    void require(bool ok, const std::string& what) {
        if (!ok) throw std::runtime_error(what + " (on screen: " + onScreenName() + ")");
    }
    std::string onScreenName() const {
        return shell.currentView() != nullptr ? shell.currentView()->nibName().toStdString() : std::string("nothing");
    }
    bool waitForWindow(const char* window) {
        return QTest::qWaitFor(
            [&] { return onScreenName() == window && shell.currentView()->page()->isVisible(); }, kJobMs);
    }
    template <class View>
    View* onScreen() const {
        if (!app || app->windowController() == nullptr) return nullptr;
        auto* view = dynamic_cast<View*>(&app->windowController()->window());
        return view != nullptr && &view->page() == shell.currentView() ? view : nullptr;
    }
    AlertSheet* alert() const { return shell.currentView() != nullptr ? shell.currentView()->currentAlert() : nullptr; }

    template <class View, class Control>
    void click(const char* window, Control control) {
        require(waitForWindow(window), std::string(window) + " never came");
        QWidget* widget = nullptr;
        require(QTest::qWaitFor(
                    [&] {
                        const View* view = onScreen<View>();
                        widget = view != nullptr ? view->form().*control : nullptr;
                        return widget != nullptr && widget->isVisible() && widget->isEnabled() && alert() == nullptr;
                    },
                    kJobMs),
                "a button never took clicks");
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    }
    // Presses the first (default) button of the next alert.
    void answerAlert() {
        require(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, kJobMs), "no alert came");
        QTest::mouseClick(alert()->buttons().front(), Qt::LeftButton);
    }
    bool backShown() const {
        const auto* progress = onScreen<QtProgressView>();
        return progress != nullptr && progress->form().backBtn->isVisible();
    }
    std::string memoryUsage() const {
        const auto* sync = onScreen<QtSyncView>();
        return sync != nullptr ? sync->form().memoryUsageText->text().toStdString() : std::string();
    }

    // The program set up to its first window on screen: no window can answer before that.
    void startUp() {
        app = std::make_unique<StridoRunAppDelegate>(loop, shell);
        app->applicationDidFinishLaunching();
        require(waitForWindow("StridoRunLogingWindowController"), "the login window never came");
    }
    // The launch sequence with a remembered account, from the login window on screen: tool check, the
    // watch found, firmware check, sign-in, the sync window.
    void launch() {
        require(waitForWindow(kSyncWindow), "the sync window never came");
        require(QTest::qWaitFor([&] { return !memoryUsage().empty(); }, kJobMs), "no memory use shown");
        settleAtSyncWindow();
    }
    // Fetch, upload, run index, back to the sync window.
    void sync() {
        click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::syncBtn);
        require(waitForWindow(kProgressWindow), "no progress window");
        require(QTest::qWaitFor([&] { return backShown(); }, kJobMs), "the sync never ended");
        // The run index goes to the watch after the upload; the job is whole once it is back in its firmware.
        require(QTest::qWaitFor([&] { return watch->runIndexRecord().has_value() && !watch->inBootLoader(); }, kJobMs),
                "the run index was not written");
        click<QtProgressView>(kProgressWindow, &QtProgressView::Controls::backBtn);
        require(waitForWindow(kSyncWindow), "not back at the sync window");
        settleAtSyncWindow();
    }
    // Newer firmware found from the preference window, downloaded and written.
    // As a runner would, the next job starts once the sync window has read the watch's memory.
    void settleAtSyncWindow() {
        require(QTest::qWaitFor([&] { return !watch->inBootLoader(); }, kJobMs), "the watch stayed in its boot loader");
        require(QTest::qWaitFor([&] { return !app->m_TarnicMgr()->hasAckTimer(); }, kJobMs), "the watch never answered");
        QTest::qWait(1000);
    }
    void firmwareUpdate() {
        desktop.web.setFirmwareVersion("1.00.30");
        click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::updateBtn);
        click<QtPreferenceView>(kPreferenceWindow, &QtPreferenceView::Controls::checkFWBtn);
        answerAlert();
        require(waitForWindow(kProgressWindow), "no progress window");
        require(QTest::qWaitFor([&] { return backShown(); }, kJobMs), "the update never ended");
        require(QTest::qWaitFor([&] { return !watch->inBootLoader(); }, kJobMs), "the watch stayed in its boot loader");
        click<QtProgressView>(kProgressWindow, &QtProgressView::Controls::backBtn);
        require(waitForWindow(kSyncWindow), "not back at the sync window");
        settleAtSyncWindow();
    }
    // A newer program found from the preference window: downloaded, checked, installed over a copy of
    // its own in the throw-away home; the restart is only written down.
    void toolUpdate() {
        bool restarted = false;
        app->setLauncher([&](const std::vector<std::string>&) { return restarted = true; });
        click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::updateBtn);
        click<QtPreferenceView>(kPreferenceWindow, &QtPreferenceView::Controls::checkToolBtn);
        answerAlert();
        require(waitForWindow(kProgressWindow), "no progress window");
        require(QTest::qWaitFor([&] { return restarted || backShown(); }, kJobMs), "the tool update never ended");
        const auto* progress = onScreen<QtProgressView>();
        require(restarted, "the tool was not installed: " +
                               (progress != nullptr ? progress->form().msgLable->text().toStdString() : std::string()));
    }

    // An older program of its own, which the tool update replaces.
    void makeOwnInstall(const std::string& bundle) {
        fs::create_directories(bundle + "/bin");
        std::ofstream(bundle + "/bin/stridorun") << "#!/bin/sh\necho old\n";
        std::ofstream(bundle + "/VERSION-0.9") << "old";
        fs::copy_file(STRIDO_INSTALL_HELPER, bundle + "/bin/stridorun-install-update");
        ::chmod((bundle + "/bin/stridorun-install-update").c_str(), 0755);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    int slowLoginMs = 0;
    if (argc == 3 && std::string(argv[1]) == "--slow-login-manager") slowLoginMs = std::atoi(argv[2]);
    UrlSink urls;
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &urls, "open");
    try {
        Bench bench;
        bench.desktop.env.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
        bench.desktop.writeSettingsFile();
        {
            StridoRunSettingMgr stored(nullptr);
            stored.setAccount(test::DesktopHome::kAccount, test::DesktopHome::kPassword);
            stored.saveSettingToFile();
        }
        // A login manager of the bench's own, late with every lock; without the option, the machine's own.
        std::unique_ptr<test::PrivateSessionBus> systemBus;
        std::unique_ptr<test::FakeLoginManager> login;
        if (slowLoginMs > 0) {
            systemBus = std::make_unique<test::PrivateSessionBus>();
            if (systemBus->address().empty()) throw std::runtime_error("dbus-daemon did not start");
            bench.desktop.env.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address());
            login = std::make_unique<test::FakeLoginManager>(systemBus->address());
            if (!login->running()) throw std::runtime_error("the stand-in login manager did not start");
            login->delayAnswers(std::chrono::milliseconds(slowLoginMs));
        }
        WatchSimulatorOptions options;
        options.deviceDirectory = bench.devices.path();
        bench.watch = std::make_unique<WatchSimulator>(options);
        bench.watch->start();
        bench.watch->plug();

        GapMeter gaps;
        const std::pair<const char*, std::function<void()>> jobs[] = {
            {"start-up *", [&] { bench.startUp(); }},
            {"launch", [&] { bench.launch(); }},
            {"sync", [&] { bench.sync(); }},
            {"firmware update", [&] { bench.firmwareUpdate(); }},
            {"tool update",
             [&] {
                 const std::string bundle = bench.desktop.home.path() + "/prefix/StridoRun.app";
                 bench.makeOwnInstall(bundle);
                 bench.app->setBundlePath(bundle);
                 bench.desktop.web.setToolVersion("9.9.9");
                 bench.desktop.web.setToolArchiveFile(STRIDO_UPDATE_ARCHIVE);
                 bench.toolUpdate();
             }},
        };
        std::printf("longest main-loop stall per job (10 ms ticker), target <= 50 ms\n");
        if (login) std::printf("  (the login manager answers each lock %d ms late)\n", slowLoginMs);
        for (const auto& [name, job] : jobs) {
            QElapsedTimer took;
            took.start();
            gaps.reset();
            job();
            std::printf("  %-16s %7.1f ms   (job took %.1f s)\n", name, gaps.longestMs(), took.elapsed() / 1000.0);
            std::fflush(stdout);
        }
        std::printf("  * building the first window up to its first paint, before any window can answer\n");
        if (login) std::printf("  locks asked of the login manager: %zu\n", login->inhibitCalls().size());
        bench.app.reset();
        bench.watch->stop();
        bench.desktop.web.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_main_loop_stall: %s\n", error.what());
        return 1;
    }
    return 0;
}

#include "bench_main_loop_stall.moc"
