#pragma once

#include "app/window_host.h"
#include "cli/console_alert_policy.h"
#include "cli/console_login_view.h"
#include "cli/console_preference_view.h"
#include "cli/console_sync_view.h"
#include "cli/console_window_view.h"
#include "core/main_loop.h"

#include <cstdio>
#include <optional>

namespace strido {

// The window system of a command-line run: every window a controller asks for prints to standard output
// through a ConsoleWindowView. A hand-over and the application's end are only noted, and no next window is
// made: the command that started the job decides what follows, since a command does one job and ends
// (a check must not start the download its window would go on to).
class ConsoleWindowHost : public WindowHost {
public:
    explicit ConsoleWindowHost(MainLoop& loop) : loop_(loop) {}

    std::unique_ptr<LoginView> loadLoginWindow(StridoRunLogingWindowController&) override {
        return makeWindow<ConsoleLoginView>();
    }
    std::unique_ptr<SyncView> loadSyncWindow(StridoRunSyncWindowController&) override {
        return makeWindow<ConsoleSyncView>();
    }
    std::unique_ptr<ProgressView> loadProgressWindow(StridoRunUploadWindowController&) override {
        auto view = std::make_unique<ConsoleWindowView>(loop_, stdout);
        lastView_ = view.get();
        return view;
    }
    std::unique_ptr<PreferenceView> loadPreferenceWindow(StridoRunPreferenceWindowController&) override {
        return makeWindow<ConsolePreferenceView>();
    }
    bool handOverReached(const WindowRequest& next) override {
        handOver_ = next;
        return false;
    }
    void terminate() override { terminated_ = true; }
    // The command sets its answers here before it opens a window.
    ConsoleAlertPolicy& alertPolicy() override { return alertPolicy_; }

    // The last hand-over asked for, and whether the application was asked to end.
    const std::optional<WindowRequest>& handOver() const { return handOver_; }
    bool terminated() const { return terminated_; }
    // The terminal of the window made last, which is the window on screen.
    ConsoleWindowView* lastView() const { return lastView_; }

private:
    template <class Window>
    std::unique_ptr<Window> makeWindow() {
        auto window = std::make_unique<Window>(loop_, stdout);
        lastView_ = &window->terminal();
        return window;
    }

    MainLoop& loop_;
    ConsoleAlertPolicy alertPolicy_;
    std::optional<WindowRequest> handOver_;
    bool terminated_ = false;
    ConsoleWindowView* lastView_ = nullptr;
};

}  // namespace strido
