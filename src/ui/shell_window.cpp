#include "ui/shell_window.h"

#include "core/log.h"
#include "ui/qt_login_view.h"
#include "ui/qt_preference_view.h"
#include "ui/qt_progress_view.h"
#include "ui/qt_sync_view.h"
#include "ui/qt_window_view.h"
#include "ui/word_images.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

namespace strido {

ShellWindow::ShellWindow() { setWindowTitle("StridoRun"); }

std::unique_ptr<LoginView> ShellWindow::loadLoginWindow(StridoRunLogingWindowController& controller) {
    return std::make_unique<QtLoginView>(*this, controller);
}

std::unique_ptr<SyncView> ShellWindow::loadSyncWindow(StridoRunSyncWindowController& controller) {
    return std::make_unique<QtSyncView>(*this, controller);
}

std::unique_ptr<ProgressView> ShellWindow::loadProgressWindow(StridoRunUploadWindowController& controller) {
    return std::make_unique<QtProgressView>(*this, controller);
}

std::unique_ptr<PreferenceView> ShellWindow::loadPreferenceWindow(StridoRunPreferenceWindowController& controller) {
    return std::make_unique<QtPreferenceView>(*this, controller);
}

bool ShellWindow::handOverReached(const WindowRequest& next) {
    emit handOverRequested(QString::fromStdString(next.nibName), next.mode);
    return true;
}

// quit() would first ask every window to close, and this window's close is the request to end, so the
// loop is left directly.
void ShellWindow::terminate() { QCoreApplication::exit(0); }

void ShellWindow::afterFirstPaint(std::function<void()> step) {
    if (painted_) {
        step();
        return;
    }
    afterFirstPaint_.push_back(std::move(step));
}

void ShellWindow::runAfterFirstPaint() {
    painted_ = true;
    const auto steps = std::move(afterFirstPaint_);
    afterFirstPaint_.clear();
    for (const auto& step : steps) step();
}

void ShellWindow::showPage(QtWindowView& view) {
    if (current_ != nullptr && current_ != &view) current_->page()->hide();
    current_ = &view;
    QWidget* page = view.page();
    page->move(0, 0);
    setBackgroundImage(WordImages::shared().icon(page->property("backgroundImage").toString().toStdString()));
    // Only the size changes: the top-left corner stays where the previous window had it.
    setFixedSize(page->size());
    page->show();
    if (!isVisible()) {
        // A window the desktop does not expose (another workspace, a compositor holding it back) gets no
        // paint: the steps waiting for the first one do not wait longer than a few seconds after the show.
        if (!painted_) QTimer::singleShot(kLongestPaintWaitMs, this, [this] { runAfterFirstPaint(); });
        show();
    }
    raise();
    activateWindow();
}

void ShellWindow::viewGone(QtWindowView& view) {
    if (current_ == &view) current_ = nullptr;
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    // Closing is the current window's own action: it ends the application on the next loop pass.
    event->ignore();
    if (current_ != nullptr) current_->close();
}

void ShellWindow::paintEvent(QPaintEvent* event) {
    CustomWindow::paintEvent(event);
    if (current_ == nullptr || announced_ == current_->nibName()) return;
    announced_ = current_->nibName();
    Log::line("Window on screen: " + announced_.toStdString());
    emit windowShown(announced_);
    if (painted_) return;
    painted_ = true;
    // After this paint has reached the screen: the steps wait for the next pass of the event loop.
    QMetaObject::invokeMethod(this, [this] { runAfterFirstPaint(); }, Qt::QueuedConnection);
}

}  // namespace strido
