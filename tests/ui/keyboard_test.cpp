// The sync, progress and preference windows used with the keyboard alone, in their real views: Tab
// reaches every control in the order they are laid out and comes round again, Return presses the
// focused button, and every alert is answered by Return (its first button) or Escape (its Cancel).
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/window_alerts.h"
#include "desktop_view_fixture.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "ui/qt_preference_view.h"
#include "ui/qt_progress_view.h"
#include "ui/qt_sync_view.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace strido::test {
namespace {

class KeyboardTest : public DesktopViewFixture {
public:
    // Opens the window as a hand-over does, in the active shell window.
    void open(const WindowRequest& request) {
        app = std::make_unique<StridoRunAppDelegate>(loop, shell);
        app->createServices();
        app->handOver(request);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
        // As the application sees it: Qt's Wayland platform offers no activation wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &shell; }, kGenerousMs));
    }
    WindowView& view() const { return app->windowController()->window(); }
    std::string focused() const { return nameOf(shell.focusWidget()); }
    static std::string nameOf(const QWidget* control) {
        return control != nullptr ? control->objectName().toStdString() : std::string();
    }
    static std::vector<std::string> names(const std::vector<QWidget*>& controls) {
        std::vector<std::string> named;
        for (const QWidget* control : controls) named.push_back(nameOf(control));
        return named;
    }
    // Tabs through the window from the control with the focus, noting each control reached, until the
    // focus comes back round or a limit is hit.
    std::vector<std::string> tabRound() {
        std::vector<std::string> reached{focused()};
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(shell.focusWidget(), Qt::Key_Tab);
            if (focused() == reached.front()) return reached;
            reached.push_back(focused());
        }
        return reached;
    }
};

TEST_F(KeyboardTest, TabReachesEveryControlInOrder) {
    const struct {
        const char* name;
        WindowRequest window;
        std::function<void(KeyboardTest&)> prepare;
        std::function<std::vector<QWidget*>(const KeyboardTest&)> order;
    } windows[] = {
        {"sync window with a memory reading",
         {kSyncWindowNib},
         [](KeyboardTest& t) {
             // The erase button takes input only while the watch's memory is shown.
             auto* view = t.onScreen<QtSyncView>();
             view->setDeleteEnabled(true);
             view->setUsageTextHidden(false);
             view->setUsageBarHidden(false);
         },
         [](const KeyboardTest& t) {
             const auto& f = t.onScreen<QtSyncView>()->form();
             return std::vector<QWidget*>{f.syncBtn,      f.deleteBtn,     f.updateBtn, f.logoutBtn,
                                          f.backupsLabel, f.toStridoLabel, f.closeBtn};
         }},
        {"progress window at the end of a job",
         {kProgressWindowNib, TarnicWatchModeSync},
         [](KeyboardTest& t) { t.app->currentWindow<StridoRunUploadWindowController>()->window().setBackHidden(false); },
         [](const KeyboardTest& t) {
             const auto& f = t.onScreen<QtProgressView>()->form();
             return std::vector<QWidget*>{f.backBtn, f.toStridoLabel, f.closeBtn};
         }},
        {"preference window",
         {kPreferenceWindowNib},
         [](KeyboardTest&) {},
         [](const KeyboardTest& t) {
             const auto& f = t.onScreen<QtPreferenceView>()->form();
             return std::vector<QWidget*>{f.checkToolBtn, f.checkFWBtn, f.backBtn, f.toStridoLabel, f.closeBtn};
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        open(w.window);
        if (HasFatalFailure()) return;
        w.prepare(*this);
        QApplication::processEvents();
        const std::vector<QWidget*> controls = w.order(*this);
        const std::vector<std::string> order = names(controls);
        controls.front()->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(tabRound(), order);
        // Shift+Tab goes the other way.
        QTest::keyClick(shell.focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focused(), order.back());
        app.reset();
    }
}

TEST_F(KeyboardTest, ReturnPressesTheFocusedButton) {
    QSignalSpy handOvers(&shell, &ShellWindow::handOverRequested);
    open({kPreferenceWindowNib});
    if (HasFatalFailure()) return;
    onScreen<QtPreferenceView>()->form().backBtn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shell.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handOvers.count() == 2; }, kGenerousMs));
    EXPECT_EQ(handOvers[1][0].toString(), kSyncWindowNib);
}

TEST_F(KeyboardTest, EveryAlertIsAnsweredByReturnOrEscapeAndKeepsTheFocusInside) {
    const WindowRequest windows[] = {
        {kSyncWindowNib}, {kProgressWindowNib, TarnicWatchModeSync}, {kPreferenceWindowNib}};
    for (const auto& window : windows) {
        SCOPED_TRACE(window.nibName);
        open(window);
        if (HasFatalFailure()) return;
        std::vector<int> answers;
        const auto record = [&answers](int code) { answers.push_back(code); };

        view().showAlert(window_alerts::confirm("DeleteAllRecord"), record);
        ASSERT_NE(alert(), nullptr);
        // Tab goes round the alert's two buttons, never to the window under it.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(shell.focusWidget(), Qt::Key_Tab);
            ASSERT_NE(shell.focusWidget(), nullptr);
            EXPECT_EQ(shell.focusWidget()->parentWidget()->objectName(), "alertBox");
        }
        QTest::keyClick(shell.focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(answers, std::vector<int>{NSAlertSecondButtonReturn});

        view().showAlert(window_alerts::warning("CantFindDevice"), record);
        ASSERT_NE(alert(), nullptr);
        QTest::keyClick(shell.focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(answers, (std::vector<int>{NSAlertSecondButtonReturn, NSAlertFirstButtonReturn}));
        EXPECT_EQ(alert(), nullptr);
        app.reset();
    }
}

}  // namespace
}  // namespace strido::test
