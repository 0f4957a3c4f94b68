#pragma once

#include "app/strido_run_app_delegate.h"
#include "desktop_home.h"
#include "tools/watchsim/watch_simulator.h"
#include "ui/alert_sheet.h"
#include "ui/qt_main_loop.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"

#include <QLineEdit>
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
// window, the application delegate), in a throw-away home against the web service simulator, with a
// simulated watch on a pseudo-terminal in the process's virtual-device folder. Real time: every wait is
// for a condition, with limits generous enough for a loaded machine.
class DesktopViewFixture : public ::testing::Test {
public:
    static constexpr const char* kAccount = DesktopHome::kAccount;
    static constexpr const char* kPassword = DesktopHome::kPassword;
    static constexpr int kGenerousMs = 30000;

    explicit DesktopViewFixture(DesktopHome::Transport transport = DesktopHome::Transport::Http);
    ~DesktopViewFixture() override;

    // Plugs in the watch and waits until the device folder holds it alone: each program instance lists
    // what the folder holds when it starts, so an earlier test's watch must be gone first.
    void plugWatch(WatchSimulatorOptions options = {});

    // The control of that name in the window on screen, if any.
    template <class T>
    T* outlet(const char* name) const {
        return shell.currentView() != nullptr ? shell.currentView()->page()->findChild<T*>(name) : nullptr;
    }
    QLineEdit* field(const char* name) const { return outlet<QLineEdit>(name); }
    // The alert on screen now, if any.
    AlertSheet* alert() const { return shell.currentView() != nullptr ? shell.currentView()->currentAlert() : nullptr; }
    // The window description's name of the window on screen; empty before the first.
    QString windowOnScreen() const { return shell.currentView() != nullptr ? shell.currentView()->nibName() : QString(); }

    DesktopHome desktop_;
    WebServiceSimulator& web = desktop_.web;
    QtMainLoop& loop;
    std::unique_ptr<WatchSimulator> watch;
    ShellWindow shell;
    std::unique_ptr<StridoRunAppDelegate> app;
    UrlCatcher urls;

private:
    static std::vector<std::string> listedWatchPaths();
};

}  // namespace strido::test
