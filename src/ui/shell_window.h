#pragma once

#include "app/window_host.h"
#include "ui/custom_window.h"

#include <QString>

#include <functional>
#include <vector>

namespace strido {

class QtWindowView;

// The one top-level window of the application. Each workflow window is shown as its content, swapped in
// place, and the shell is resized around its top-left corner: a window keeps its place on screen across
// every hand-over without the program ever placing a window, which Wayland does not allow.
class ShellWindow : public CustomWindow, public WindowHost {
    Q_OBJECT
public:
    ShellWindow();

    std::unique_ptr<LoginView> loadLoginWindow(StridoRunLogingWindowController& controller) override;
    std::unique_ptr<SyncView> loadSyncWindow(StridoRunSyncWindowController& controller) override;
    std::unique_ptr<ProgressView> loadProgressWindow(StridoRunUploadWindowController& controller) override;
    std::unique_ptr<PreferenceView> loadPreferenceWindow(StridoRunPreferenceWindowController& controller) override;
    bool handOverReached(const WindowRequest& next) override;
    void terminate() override;
    void afterFirstPaint(std::function<void()> step) override;

    void showPage(QtWindowView& view);
    void viewGone(QtWindowView& view);
    QtWindowView* currentView() const { return current_; }

signals:
    void handOverRequested(const QString& nibName, int mode);
    // The first time a window's content has been painted on screen.
    void windowShown(const QString& nibName);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void runAfterFirstPaint();

    static constexpr int kLongestPaintWaitMs = 3000;
    QtWindowView* current_ = nullptr;
    QString announced_;
    std::vector<std::function<void()>> afterFirstPaint_;
    bool painted_ = false;
};

}  // namespace strido
