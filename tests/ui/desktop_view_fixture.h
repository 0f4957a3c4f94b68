#pragma once

#include "app/strido_run_app_delegate.h"
#include "desktop_home.h"
#include "in_process_watch.h"
#include "in_process_web_service.h"
#include "tools/watchsim/watch_simulator.h"
#include "ui/alert_sheet.h"
#include "ui/qt_login_view.h"
#include "ui/qt_main_loop.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace strido::test {

// Catches the addresses the windows would open in the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url);
};

// The desktop program in this process, built as its main() builds it (the Qt main loop, the one shell
// window, the application delegate), in a throw-away home against the simulators. Real time: every wait
// is for a condition, with limits generous enough for a loaded machine.
//
// By default (Transport::Direct) the watch's protocol and the web service answer in this process, as
// timers of the Qt main loop (InProcessWatch, InProcessWebService): an answer and a window's watchdog
// then come in the order of their due times however loaded the machine is, since one loop fires both.
// With Http or Https the watch is the simulator on a pseudo-terminal in the process's virtual-device
// folder and the service listens on loopback, for the tests that click the whole program through.
class DesktopViewFixture : public ::testing::Test {
public:
    static constexpr const char* kAccount = DesktopHome::kAccount;
    static constexpr const char* kPassword = DesktopHome::kPassword;
    static constexpr int kGenerousMs = 30000;

    explicit DesktopViewFixture(DesktopHome::Transport transport = DesktopHome::Transport::Direct);
    ~DesktopViewFixture() override;

    // Plugs in the watch and waits until the device folder holds it alone: each program instance lists
    // what the folder holds when it starts, so an earlier test's watch must be gone first.
    void plugWatch(WatchSimulatorOptions options = {});
    // Start-up as the desktop program does it, talking to the watch plugged in.
    void launch();

    // The Qt view (QtLoginView, QtSyncView, ...) of the application's window when it is the one on
    // screen and of that kind, else nothing.
    template <class View>
    View* onScreen() const {
        if (!app || app->windowController() == nullptr) return nullptr;
        auto* view = dynamic_cast<View*>(&app->windowController()->window());
        return view != nullptr && &view->page() == shell.currentView() ? view : nullptr;
    }
    // The login window's controls; only while it is on screen.
    const QtLoginView::Controls& login() const { return onScreen<QtLoginView>()->form(); }
    // The alert on screen now, if any.
    AlertSheet* alert() const { return shell.currentView() != nullptr ? shell.currentView()->currentAlert() : nullptr; }
    // The window description's name of the window on screen; empty before the first.
    QString windowOnScreen() const { return shell.currentView() != nullptr ? shell.currentView()->nibName() : QString(); }

    DesktopHome desktop_;
    WebServiceSimulator& web = desktop_.web;
    QtMainLoop& loop;
    std::unique_ptr<WatchSimulator> watch;
    std::unique_ptr<InProcessWatch> ownWatch;
    ShellWindow shell;
    std::unique_ptr<StridoRunAppDelegate> app;
    UrlCatcher urls;

private:
    static std::vector<std::string> listedWatchPaths();
    std::unique_ptr<InProcessWebService> webService_;
};

}  // namespace strido::test
