/*
 * Brings one state about through the program's delegate and shell window, on a virtual-clock loop
 * run against the home's watch and web simulators. start or launch makes the delegate, then waits
 * until its watch manager lists as many watches as the home has plugged in. open hands a window
 * request over, and until runs the loop while the clock moves only in quiet rounds. click, type
 * and pressAlertButton each end with settle, so the window shows what they caused before the next
 * look. Missing controls, alert buttons or watches throw std::runtime_error, which callers take as
 * the state not reached.
 */
#include "state_run.h"

#include "device/tarnic_manager.h"
#include "ui/alert_sheet.h"
#include "ui/qt_window_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace strido {
namespace {

// How long the loop waits in real time for an answer before it takes the quiet as silence and moves
// its clock on, and by how much.
constexpr double kQuietSeconds = 0.05;
// With the default 60 virtual seconds, until makes at most 241 silent rounds (passed 0, 0.25, …
// 60) before it gives up.
constexpr double kClockStep = 0.25;
// How long a real answer may take on a loaded machine.
constexpr double kRealLimitSeconds = 30.0;

// Null when no view is open, so the alert queries answer "no alert" instead of failing.
AlertSheet* currentAlertOf(const ShellWindow& shell) {
    return shell.currentView() != nullptr ? shell.currentView()->currentAlert() : nullptr;
}

}  // namespace

StateRun::StateRun(ScreenshotHome& home, VirtualClockLoop& loop) : home_(home), loop_(loop) {}

StateRun::~StateRun() { end(); }

void StateRun::end() {
    // A second call, such as the destructor's after an explicit end, resets an empty pointer and
    // only drains the loop again.
    app_.reset();
    // Reports of requests still under way find nobody now; they are let through before the next run.
    loop_.runUntil([] { return false; }, kQuietSeconds);
}

void StateRun::start() {
    app_ = std::make_unique<StridoRunAppDelegate>(loop_, shell_);
    app_->createServices();
    const long plugged = static_cast<long>(home_.watches().size());
    // Unlike launch, which goes through until, this never calls advance, so only real answers can
    // bring the count to the number plugged in.
    if (!loop_.runUntil([&] { return app_->m_TarnicMgr()->connectDeviceNum() == plugged; }, kRealLimitSeconds)) {
        throw std::runtime_error("the program does not list the " + std::to_string(plugged) + " watch(es) plugged in");
    }
}

void StateRun::launch() {
    app_ = std::make_unique<StridoRunAppDelegate>(loop_, shell_);
    app_->applicationDidFinishLaunching();
    const long plugged = static_cast<long>(home_.watches().size());
    until("the " + std::to_string(plugged) + " watch(es) plugged in listed",
          [&] { return app_->m_TarnicMgr()->connectDeviceNum() == plugged; });
}

// The window as it loads: what it asked the watch or the service is answered only once the state is
// taken further.
void StateRun::open(const WindowRequest& window) {
    app_->handOver(window);
    // Three passes of the event queue let the window appear; the loop is not run, so the watch's
    // and service's answers wait.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A change in this sum between two looks means the watch or the service did something, so until
// keeps the clock where it is.
unsigned StateRun::activity() const {
    unsigned count = static_cast<unsigned>(home_.web().requestCount());
    for (const auto& watch : home_.watches()) {
        const WatchCounters c = watch->counters();
        count += c.frames + c.sentences + c.handshakes + c.unplugs;
    }
    return count;
}

// A met condition returns after settle. A round with activity repeats without moving the clock,
// and only a silent round moves it 0.25 s. A 1-second program wait therefore passes after four
// silent rounds.
void StateRun::until(const std::string& what, const std::function<bool()>& condition, double virtualSeconds) {
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kRealLimitSeconds));
    // The real-time limit also ends the loop, so a watch that keeps talking cannot hold it
    // forever. Both exits throw with the message line and any alert.
    for (double passed = 0; passed <= virtualSeconds && std::chrono::steady_clock::now() < realLimit;) {
        const unsigned before = activity();
        const bool met = loop_.runUntil(condition, kQuietSeconds);
        QApplication::processEvents();
        if (met) return settle();
        if (activity() != before) continue;
        loop_.advance(kClockStep);
        passed += kClockStep;
    }
    throw std::runtime_error("never came: " + what + " (the message line shows \"" + message() + "\"" +
                             (alertShown() ? ", the alert \"" + alertText() + "\"" : std::string()) + ")");
}

void StateRun::settle() {
    loop_.runPending();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

template <class Widget>
Widget* StateRun::control(const char* name) const {
    QtWindowView* view = shell_.currentView();
    auto* widget = view != nullptr ? view->page()->findChild<Widget*>(name) : nullptr;
    // Hidden or disabled controls throw, so a click never lands where a runner could not click.
    if (widget == nullptr || !widget->isVisible() || !widget->isEnabled()) {
        throw std::runtime_error(std::string("no ") + name + " to use in the window");
    }
    return widget;
}

void StateRun::click(const char* button) {
    control<QAbstractButton>(button)->click();
    settle();
}

void StateRun::type(const char* field, const std::string& text) {
    auto* line = control<QLineEdit>(field);
    line->setFocus(Qt::OtherFocusReason);
    // Selecting everything first makes the insert replace the field's old text.
    line->selectAll();
    line->insert(QString::fromStdString(text));
    settle();
}

bool StateRun::alertShown() const { return currentAlertOf(shell_) != nullptr; }

std::string StateRun::alertText() const {
    AlertSheet* alert = currentAlertOf(shell_);
    if (alert == nullptr) return {};
    std::string text;
    // A missing label is skipped; each found one adds its text and a newline.
    for (const char* name : {"alertTitle", "alertText"}) {
        if (auto* label = alert->findChild<QLabel*>(name)) text += label->text().toStdString() + "\n";
    }
    return text;
}

void StateRun::pressAlertButton(int index) {
    AlertSheet* alert = currentAlertOf(shell_);
    if (alert == nullptr || index >= static_cast<int>(alert->buttons().size())) {
        throw std::runtime_error("no alert button " + std::to_string(index) + " to press");
    }
    alert->buttons()[static_cast<std::size_t>(index)]->click();
    settle();
}

std::string StateRun::labelText(const char* name) const {
    QtWindowView* view = shell_.currentView();
    QLabel* label = view != nullptr ? view->page()->findChild<QLabel*>(name) : nullptr;
    // isHidden checks only the label's own flag, so a label under a hidden parent still gives its
    // text.
    return label != nullptr && !label->isHidden() ? label->text().toStdString() : std::string();
}

bool StateRun::backShown() const {
    QtWindowView* view = shell_.currentView();
    QWidget* back = view != nullptr ? view->page()->findChild<QWidget*>("backBtn") : nullptr;
    return back != nullptr && !back->isHidden();
}

WatchSimulator& StateRun::watch() const {
    // The watch plugged in last.
    if (home_.watches().empty()) throw std::runtime_error("no watch is plugged in");
    return *home_.watches().back();
}

}  // namespace strido
