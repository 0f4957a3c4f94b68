// The custom controls and the generic window view on their own.
#include "app/alert.h"
#include "app/hyperlink_text.h"
#include "lang/tarnic_language.h"
#include "ui/alert_sheet.h"
#include "ui/custom_button.h"
#include "ui/custom_textfield.h"
#include "ui/sheet_panel.h"
#include "ui/custom_window.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace strido {
namespace {

QIcon filled(const QColor& colour) {
    QPixmap pixmap(8, 8);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

QColor shownColour(const QIcon& icon) { return icon.pixmap(8, 8).toImage().pixelColor(4, 4); }

TEST(CustomButtonTest, ShowsItsHighlightPictureWhileThePointerIsInside) {
    CustomButton button;
    button.setNormalImage(filled(Qt::red));
    button.setHighlightImage(filled(Qt::green));
    EXPECT_EQ(shownColour(button.icon()), QColor(Qt::red));

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(shownColour(button.icon()), QColor(Qt::green));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(shownColour(button.icon()), QColor(Qt::red));
}

TEST(CustomButtonTest, SwitchedOffItIsFadedAndStaysUnlitUnderThePointer) {
    CustomButton button;
    button.resize(8, 8);
    button.setNormalImage(filled(Qt::red));
    button.setHighlightImage(filled(Qt::green));
    const auto drawn = [&] { return button.grab().toImage().pixelColor(4, 4); };
    EXPECT_EQ(drawn(), QColor(Qt::red));

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    button.setEnabled(false);
    EXPECT_EQ(shownColour(button.icon()), QColor(Qt::red)) << "switched off under the pointer, it is no longer lit";
    const QColor faded = drawn();
    EXPECT_NE(faded, QColor(Qt::red));
    EXPECT_LT(faded.redF() - std::max(faded.greenF(), faded.blueF()), 0.5) << "the picture shows through, faded";
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(shownColour(button.icon()), QColor(Qt::red));

    button.setEnabled(true);
    EXPECT_EQ(drawn(), QColor(Qt::red));
}

TEST(CustomTextfieldTest, SwitchedOffLinkIsFadedUnlessASheetCoversIt) {
    CustomTextfield link;
    EXPECT_EQ(link.graphicsEffect(), nullptr);
    link.setEnabled(false);
    EXPECT_NE(link.graphicsEffect(), nullptr);
    link.setProperty(SheetPanel::kCoveredProperty, true);
    EXPECT_EQ(link.graphicsEffect(), nullptr) << "the sheet's shade is enough";
    link.setProperty(SheetPanel::kCoveredProperty, false);
    link.setEnabled(true);
    EXPECT_EQ(link.graphicsEffect(), nullptr);
}

// A folder link is made by the toolkit's local-file function: a path with a space, '#' or '%' opens the
// folder itself, not a fragment or an escape of it.
TEST(CustomTextfieldTest, ALocalPathLinkOpensExactlyThatPath) {
    const QString path = "/tmp/run data #3/100% backups";
    CustomTextfield link;
    link.setHyperlink(hyperlinkToLocalPath("Backups", path.toStdString()));
    const QUrl opened(link.toolTip());
    EXPECT_TRUE(opened.isLocalFile()) << link.toolTip().toStdString();
    EXPECT_EQ(opened.toLocalFile(), path) << link.toolTip().toStdString();
}

TEST(CustomButtonTest, CarriesItsWordsForScreenReadersAndAsTooltip) {
    CustomButton button;
    button.setWords("Sign in");
    EXPECT_EQ(button.accessibleName(), "Sign in");
    EXPECT_EQ(button.toolTip(), "Sign in");
}

TEST(CustomWindowTest, TopEdgeStopsAtTheTopOfTheAvailableAreaAndNothingElseIsLimited) {
    const QRect available(0, 30, 1280, 994);
    struct Row {
        const char* name;
        QPoint proposed;
        QPoint expected;
    };
    const Row rows[] = {
        {"inside the area", {100, 200}, {100, 200}},
        {"above the top edge", {100, 5}, {100, 30}},
        {"far above, off to the left", {-300, -400}, {-300, 30}},
        {"partly off the right and bottom", {1200, 950}, {1200, 950}},
        {"exactly at the top", {0, 30}, {0, 30}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CustomWindow::clampedTopLeft(row.proposed, available), row.expected);
    }
}

TEST(CustomWindowTest, DraggingTheBackgroundMovesTheWindowAndPinsItsTopEdge) {
    CustomWindow window;
    window.resize(200, 150);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    window.move(available.left() + 300, available.top() + 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();

    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(40, 20));
    EXPECT_EQ(window.initialLocation(), QPointF(40, 20));
    // Where the compositor moves windows itself the drag is its business; here the window follows.
    QMouseEvent down(QEvent::MouseMove, QPointF(40, 20), QPointF(start + QPoint(40 + 50, 20 + 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &down);
    if (QGuiApplication::platformName().startsWith("wayland")) {
        // Wayland leaves every move to the compositor: the window never places itself.
        EXPECT_EQ(window.pos(), start);
        QTest::mouseRelease(&window, Qt::LeftButton);
        return;
    }
    EXPECT_EQ(window.pos(), start + QPoint(50, 60));

    QMouseEvent up(QEvent::MouseMove, QPointF(40, 20), QPointF(start.x() + 40, available.top() - 500),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &up);
    EXPECT_EQ(window.pos(), QPoint(start.x(), available.top()));
    QTest::mouseRelease(&window, Qt::LeftButton);
}

// Start-up work the first window does not need waits until that window is painted, then runs once; asked
// for later, it runs at once.
TEST(ShellWindowTest, StepsAfterTheFirstPaintWaitForItThenRunAtOnce) {
    ShellWindow shell;
    auto* page = new QWidget(&shell);
    page->setObjectName("TestWindow");
    page->resize(300, 400);
    QtWindowView view(shell, page);
    std::vector<std::string> events;
    QObject::connect(&shell, &ShellWindow::windowShown, &shell, [&] { events.push_back("painted"); });
    shell.afterFirstPaint([&] { events.push_back("step"); });
    view.showWindow();
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 30000));
    EXPECT_EQ(events, (std::vector<std::string>{"painted", "step"}));

    shell.afterFirstPaint([&] { events.push_back("later"); });
    EXPECT_EQ(events, (std::vector<std::string>{"painted", "step", "later"}));
}

// A window the desktop never exposes gets no paint; what waits for one runs a few seconds after the show.
TEST(ShellWindowTest, StepsAfterTheFirstPaintRunAnywayWhenTheWindowIsNeverPainted) {
    class UnexposedShell : public ShellWindow {
    protected:
        void paintEvent(QPaintEvent*) override {}
    } shell;
    auto* page = new QWidget(&shell);
    page->setObjectName("TestWindow");
    page->resize(300, 400);
    QtWindowView view(shell, page);
    bool stepped = false;
    shell.afterFirstPaint([&] { stepped = true; });
    view.showWindow();
    QTest::qWait(500);
    EXPECT_FALSE(stepped);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stepped; }, 10000));
}

class WindowViewTest : public ::testing::Test {
public:
    WindowViewTest() {
        auto* page = new QWidget(&shell);
        page->setObjectName("TestWindow");
        page->resize(300, 400);
        label = new QLabel(page);
        label->setObjectName("messageLabel");
        view = std::make_unique<QtWindowView>(shell, page);
        view->showWindow();
    }

    // Presses an alert button the way a user does.
    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    ShellWindow shell;
    QLabel* label = nullptr;
    std::unique_ptr<QtWindowView> view;
};

TEST_F(WindowViewTest, AlertButtonsReachTheHandlerWithTheirReturnCodes) {
    std::vector<int> codes;
    view->showAlert(Alert{"Title", "Text", {"OK", "Cancel"}}, [&](int code) { codes.push_back(code); });
    AlertSheet* first = view->currentAlert();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->buttons().size(), 2u);
    EXPECT_EQ(first->buttons()[0]->text(), "OK");
    // While the alert is up the window's own controls take nothing.
    EXPECT_FALSE(label->isEnabled());
    click(first->buttons()[1]);
    EXPECT_EQ(codes, std::vector<int>{NSAlertSecondButtonReturn});
    EXPECT_EQ(view->currentAlert(), nullptr);
    EXPECT_TRUE(label->isEnabled());

    view->showAlert(Alert{"Title", "Text", {"OK", "Cancel"}}, [&](int code) { codes.push_back(code); });
    click(view->currentAlert()->buttons()[0]);
    EXPECT_EQ(codes, (std::vector<int>{NSAlertSecondButtonReturn, NSAlertFirstButtonReturn}));
}

TEST_F(WindowViewTest, ReturnPressesTheDefaultButtonAndAlertsWaitTheirTurn) {
    std::vector<std::string> ended;
    view->showAlert(Alert{"", "first", {"OK"}}, [&](int) { ended.push_back("first"); });
    view->showAlert(Alert{"", "second", {"OK"}}, [&](int) { ended.push_back("second"); });
    ASSERT_NE(view->currentAlert(), nullptr);
    EXPECT_EQ(view->currentAlert()->accessibleDescription(), "first");
    QTest::keyClick(view->currentAlert(), Qt::Key_Return);
    EXPECT_EQ(ended, std::vector<std::string>{"first"});
    ASSERT_NE(view->currentAlert(), nullptr);
    EXPECT_EQ(view->currentAlert()->accessibleDescription(), "second");
    QTest::keyClick(view->currentAlert(), Qt::Key_Return);
    EXPECT_EQ(ended, (std::vector<std::string>{"first", "second"}));
}

TEST_F(WindowViewTest, AnAlertWithoutAHandlerJustGoesAway) {
    view->showAlert(Alert{"Warning", "Only informs", {"OK"}}, nullptr);
    click(view->currentAlert()->buttons()[0]);
    QApplication::processEvents();
    EXPECT_EQ(view->currentAlert(), nullptr);
}

// The controller's own switch outlasts the alerts and the busy spells over the window: a control it
// switched off stays off when they end, the others take input again, and it comes back only when the
// controller switches it on.
TEST_F(WindowViewTest, ASwitchedOffControlStaysOffWhenTheWindowIsFreedAgain) {
    auto* erase = new QPushButton(view->page());
    auto* sync = new QPushButton(view->page());
    for (QWidget* control : {static_cast<QWidget*>(erase), static_cast<QWidget*>(sync)}) control->show();
    view->setEnabled(erase, false);
    EXPECT_FALSE(erase->isEnabled());
    EXPECT_TRUE(sync->isEnabled());

    view->showAlert(Alert{"", "Text", {"OK"}}, nullptr);
    EXPECT_FALSE(sync->isEnabled());
    click(view->currentAlert()->buttons()[0]);
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_FALSE(erase->isEnabled()) << "the alert's end switched it on";

    view->setIgnoresMouseEvents(true);
    EXPECT_FALSE(sync->isEnabled());
    view->setIgnoresMouseEvents(false);
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_FALSE(erase->isEnabled()) << "the busy spell's end switched it on";

    view->setEnabled(erase, true);
    EXPECT_TRUE(erase->isEnabled());
}

// However long its text (a version of 5,000 words once pushed the buttons off the window), an alert
// stays on its window: the text scrolls and every button can be pressed.
TEST_F(WindowViewTest, AnAlertNeverGrowsPastItsWindow) {
    for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant"}) {
        SCOPED_TRACE(language);
        TarnicLanguage::setLanguage(language);
        std::string text;
        while (text.size() < 60000) text += TarnicLanguage::get("CheckDeviceRetryUpgradeFWFail") + " ";
        std::vector<int> codes;
        view->showAlert(Alert{TarnicLanguage::get("Warning"), text, {TarnicLanguage::get("OK"), TarnicLanguage::get("Cancel")}},
                        [&](int code) { codes.push_back(code); });
        AlertSheet* alert = view->currentAlert();
        ASSERT_NE(alert, nullptr);
        QApplication::processEvents();
        const QRect window = view->page()->rect();
        const auto* box = alert->findChild<QWidget*>("alertBox");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(window.contains(QRect(box->mapTo(view->page(), QPoint(0, 0)), box->size())));
        for (QPushButton* button : alert->buttons()) {
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(window.contains(QRect(button->mapTo(view->page(), QPoint(0, 0)), button->size())))
                << button->text().toStdString();
        }
        click(alert->buttons()[1]);
        EXPECT_EQ(codes, std::vector<int>{NSAlertSecondButtonReturn});
    }
    TarnicLanguage::setLanguage("en");
}

// A text that fits is shown whole, with no scroll bar: measured at the width it is shown at, however
// close its last line comes to the edge.
TEST_F(WindowViewTest, AShortAlertTextIsShownWholeWithoutAScrollBar) {
    std::string text;
    for (int words = 1; words <= 40; ++words) {
        text += words % 3 == 0 ? "connected " : "is ";
        SCOPED_TRACE(text);
        view->showAlert(Alert{"Warning", text, {"OK"}}, nullptr);
        AlertSheet* alert = view->currentAlert();
        ASSERT_NE(alert, nullptr);
        QApplication::processEvents();
        const auto* scroll = alert->findChild<QScrollArea*>("alertTextScroll");
        ASSERT_NE(scroll, nullptr);
        const QWidget* shown = scroll->widget();
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_LE(shown->width(), scroll->viewport()->width()) << "cut off at the right";
        EXPECT_GE(scroll->viewport()->height(), shown->heightForWidth(scroll->viewport()->width())) << "cut off below";
        alert->buttons()[0]->click();
        QApplication::processEvents();
    }
}

// The layout is fixed, so a long message grows into the free space below it rather than being cut,
// never over a control on show, and a short one takes its own place again.
TEST_F(WindowViewTest, ALongMessageGrowsIntoTheFreeSpaceBelowItAndNoFurther) {
    auto* message = new QLabel(view->page());
    message->setWordWrap(true);
    message->setGeometry(20, 100, 200, 40);
    auto* bar = new QWidget(view->page());
    bar->setGeometry(20, 150, 200, 10);
    auto* back = new QPushButton(view->page());
    back->setGeometry(60, 300, 120, 30);
    // Made after their window was shown, as the window's own controls are not.
    for (QWidget* control : {static_cast<QWidget*>(message), bar, static_cast<QWidget*>(back)}) control->show();
    const auto words = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "words ";
        return text;
    };

    view->setText(message, words(30));
    EXPECT_EQ(message->geometry(), QRect(20, 100, 200, 42)) << "the bar on show below stops it";
    view->setHidden(bar, true);
    EXPECT_EQ(message->y(), 100);
    EXPECT_GE(message->height(), message->heightForWidth(200)) << "cut off with room to spare";
    EXPECT_LE(message->geometry().bottom(), back->y()) << "over the button";

    view->setText(message, words(400));
    EXPECT_EQ(message->geometry().bottom(), back->y() - 8 - 1) << "no further than the button";

    view->setText(message, "Short");
    EXPECT_EQ(message->geometry(), QRect(20, 100, 200, 40));
}

}  // namespace
}  // namespace strido
