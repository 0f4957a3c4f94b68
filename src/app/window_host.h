#pragma once

#include "app/alert_policy.h"
#include "app/window_request.h"
#include "app/login_view.h"
#include "app/preference_view.h"
#include "app/progress_view.h"
#include "app/sync_view.h"

#include <functional>
#include <memory>

namespace strido {

class StridoRunLogingWindowController;
class StridoRunPreferenceWindowController;
class StridoRunSyncWindowController;
class StridoRunUploadWindowController;

// The window system side of the application: makes a controller's window from its description and
// wires the window's actions to the controller.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual std::unique_ptr<LoginView> loadLoginWindow(StridoRunLogingWindowController& controller) = 0;
    virtual std::unique_ptr<SyncView> loadSyncWindow(StridoRunSyncWindowController& controller) = 0;
    virtual std::unique_ptr<ProgressView> loadProgressWindow(StridoRunUploadWindowController& controller) = 0;
    virtual std::unique_ptr<PreferenceView> loadPreferenceWindow(StridoRunPreferenceWindowController& controller) = 0;
    // Every change of window passes here first; the next window is made only when this says so. A front
    // end that runs one job at a time (the command line) notes where the windows would go and decides
    // for itself what follows.
    virtual bool handOverReached(const WindowRequest& next) = 0;
    // Ends the application; called from the main loop, never from inside a window's own event.
    virtual void terminate() = 0;
    // How the windows' questions are answered; a window system asks the user.
    virtual AlertPolicy& alertPolicy() { return askTheUser(); }
    // Runs a step of the start-up that the first window does not need once that window is on screen; a
    // front end that paints nothing runs it at once.
    virtual void afterFirstPaint(std::function<void()> step) { step(); }
};

}  // namespace strido
