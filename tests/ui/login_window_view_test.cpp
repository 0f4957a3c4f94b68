// The login window's real views over its controller, against the watch and web service simulators, on
// the Qt main loop in real time.
#include "app/strido_run_loging_window_controller.h"
#include "desktop_view_fixture.h"
#include "ui/custom_button.h"
#include "ui/custom_textfield.h"
#include "ui/progress_spinner.h"
#include "ui/sheet_panel.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace strido::test {
namespace {

using LoginWindowViewTest = DesktopViewFixture;

TEST_F(LoginWindowViewTest, DescriptionHoldsEveryOutletWithItsKindAndATabOrder) {
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->createServices();
    StridoRunLogingWindowController controller(*app, kLoginWindowNib, false);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    const auto& f = dynamic_cast<QtLoginView&>(controller.window()).form();

    EXPECT_NE(f.accountTextField, nullptr);
    ASSERT_NE(f.passWordTextField, nullptr);
    EXPECT_EQ(f.passWordTextField->echoMode(), QLineEdit::Password);
    for (const CustomButton* button : {f.loginBtn, f.intAndChinaVerBtn}) {
        ASSERT_NE(button, nullptr);
        SCOPED_TRACE(button->objectName().toStdString());
        // The word pictures were found and the words are there for screen readers.
        EXPECT_FALSE(button->normalImage().isNull());
        EXPECT_FALSE(button->highlightImage().isNull());
        EXPECT_FALSE(button->accessibleName().isEmpty());
    }
    EXPECT_EQ(f.loginBtn->accessibleName(), "Sign in");
    ASSERT_NE(f.intAndChinaImage, nullptr);
    EXPECT_FALSE(f.intAndChinaImage->pixmap().isNull());
    for (const CustomTextfield* link : {f.registerLable, f.forgetPasswordLable, f.toStridoLabel}) {
        ASSERT_NE(link, nullptr);
        SCOPED_TRACE(link->objectName().toStdString());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(link->url().isEmpty());
    }
    ASSERT_NE(f.autoLoginPanel, nullptr);
    EXPECT_FALSE(f.autoLoginPanel->isVisible());
    EXPECT_NE(f.autoLoginProgress, nullptr);

    EXPECT_EQ(f.accountTextField->nextInFocusChain(), f.passWordTextField);
    EXPECT_EQ(f.passWordTextField->nextInFocusChain(), f.loginBtn);
    // Focus arrives when the window system activates the window, which takes a moment on a busy X server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.accountTextField->hasFocus(); }, kGenerousMs));

    QTest::mouseClick(f.toStridoLabel, Qt::LeftButton, Qt::NoModifier,
                      f.toStridoLabel->rect().center() + QPoint(60, 0));
    QTest::keyClick(f.registerLable, Qt::Key_Return);
    ASSERT_FALSE(urls.opened.isEmpty());
    EXPECT_EQ(urls.opened.back(), QUrl("https://account.stridorun.example/register"));
}

TEST_F(LoginWindowViewTest, StartsFindsTheWatchSignsInWithTheSpinnerTurningAndReachesTheSyncWindow) {
    // The service takes a second over the sign-in: the spinner must keep turning meanwhile.
    WebSimFault slow;
    slow.stallSeconds = 1.0;
    web.setFault("/ultima/aaa/login", slow);
    // The tool check is held back, as by a slow service: the start-up still signs nothing in by itself,
    // and the sign-in waits for the runner's Return however late the window system activates the window.
    WebSimFault held;
    held.stallSeconds = 2.0;
    web.setFault("/app/checkPcClientVersion", held);
    plugWatch();
    QSignalSpy handOvers(&shell, &ShellWindow::handOverRequested);
    QSignalSpy shown(&shell, &ShellWindow::windowShown);
    launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, kGenerousMs));
    // A field has the keyboard focus only in the active window, and the window system activates the
    // window a moment after it is exposed (longer on a busy X server). Waited for here as the
    // application sees it: Qt's Wayland platform offers no activation wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &shell; }, kGenerousMs));
    // A first start has nothing to sign in with: it waits with the focus in the account field.
    EXPECT_TRUE(QTest::qWaitFor([&] { return login().accountTextField->hasFocus(); }, kGenerousMs));

    QTest::keyClicks(login().accountTextField, kAccount);
    QTest::keyClick(login().accountTextField, Qt::Key_Return);
    EXPECT_TRUE(login().passWordTextField->hasFocus());
    QTest::keyClicks(login().passWordTextField, kPassword);
    // Nothing is stored on a first start: the sign-in waits for the user's Return.
    EXPECT_TRUE(web.requestsTo("/ultima/aaa/login").empty());
    QTest::keyClick(login().passWordTextField, Qt::Key_Return);

    auto* spinner = login().autoLoginProgress;
    auto* panel = login().autoLoginPanel;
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
    launch();
    QTest::keyClicks(login().accountTextField, kAccount);
    QTest::keyClicks(login().passWordTextField, "not-the-password");
    QTest::keyClick(login().passWordTextField, Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr; }, kGenerousMs));
    EXPECT_EQ(alert()->accessibleDescription(),
              "This account cannot sign in. Please check that it has been activated.");
    EXPECT_FALSE(login().passWordTextField->isEnabled());
    QTest::keyClick(alert(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(alert(), nullptr);
    ASSERT_TRUE(login().passWordTextField->isEnabled());
    EXPECT_EQ(shell.focusWidget(), login().accountTextField) << "the focus comes back where the sign-in found it";

    login().passWordTextField->clear();
    QTest::mouseClick(login().passWordTextField, Qt::LeftButton);
    QTest::keyClicks(login().passWordTextField, kPassword);
    QTest::keyClick(login().passWordTextField, Qt::Key_Return);
    EXPECT_TRUE(login().autoLoginProgress->isAnimating());
    // No control under the sheet keeps the focus, so none shows a focus frame there.
    EXPECT_EQ(shell.focusWidget(), login().autoLoginPanel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handOvers.count() == 1; }, kGenerousMs));
    EXPECT_EQ(handOvers[0][0].toString(), "StridoRunSyncWindowController");
    EXPECT_EQ(web.requestsTo("/ultima/aaa/login").size(), 2u);
}

// The card the sign-in spinner turns on lies clear of every control: none of them is hidden behind it.
TEST_F(LoginWindowViewTest, SignInCardCoversNoControl) {
    app = std::make_unique<StridoRunAppDelegate>(loop, shell);
    app->createServices();
    StridoRunLogingWindowController controller(*app, kLoginWindowNib, false);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    controller.window().setSigningIn(true);
    const auto* panel = dynamic_cast<QtLoginView&>(controller.window()).form().autoLoginPanel;
    ASSERT_TRUE(panel->isVisible());
    const QRect card = panel->cardRect().translated(panel->pos());
    EXPECT_TRUE(panel->rect().contains(panel->cardRect()));
    int controls = 0;
    for (const QWidget* child : shell.currentView()->page()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == panel || child->isHidden() || (child->focusPolicy() & Qt::TabFocus) == 0) continue;
        ++controls;
        EXPECT_FALSE(card.intersects(child->geometry())) << child->objectName().toStdString() << " lies under the card";
    }
    EXPECT_EQ(controls, 8);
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
        QTest::mouseClick(dynamic_cast<QtLoginView&>(controller.window()).form().closeBtn, Qt::LeftButton);
        closed = true;
    });
    QTimer::singleShot(kGenerousMs, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace strido::test

