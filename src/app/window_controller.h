#pragma once

#include "app/alert.h"
#include "app/alert_policy.h"
#include "app/window_view.h"
#include "core/delegate_ref.h"
#include "core/life_token.h"
#include "core/main_loop.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace strido {

class StridoRunAppDelegate;
class StridoRunSettingMgr;
class TarnicManager;
class TarnicWebManager;

// Delayed steps and alert answers of one window: each runs only while the window still exists, so a
// timer or an alert that outlives its window does nothing.
class WindowSteps {
public:
    WindowSteps(MainLoop& loop, LifeWatch life) : loop_(loop), life_(std::move(life)) {}

    MainLoop::TimerHandle after(double seconds, std::function<void()> step) const {
        return loop_.schedule(seconds, [life = life_, step = std::move(step)] {
            if (life.alive()) step();
        });
    }
    AlertHandler guarded(std::function<void(int)> handler) const {
        return [life = life_, handler = std::move(handler)](int returnCode) {
            if (life.alive()) handler(returnCode);
        };
    }
    AnswerHandler guardedAnswer(AnswerHandler handler) const {
        return [life = life_, handler = std::move(handler)](bool yes) {
            if (life.alive()) handler(yes);
        };
    }

private:
    MainLoop& loop_;
    LifeWatch life_;
};

// Errors: controllers take the lower layers' result codes and show them as the window's alerts and
// messages, texts from the strings tables; nothing in this layer returns a failure to its caller.
//
// What the application delegate holds of the window on screen, and what its four windows share: the
// window loaded by the controller's constructor and set up on first showing, the application's
// managers as the window takes them when it loads, its pictures in the current language and its link
// to the activity site. A controller's destructor calls endLife() first thing, as for any delegate.
class WindowController : public virtual Trackable {
public:
    ~WindowController() override = default;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // Shows the window, setting it up (windowDidLoad) on the first call.
    void showWindow();
    // The window's view, which each controller holds in its own kind.
    virtual WindowView& window() const = 0;
    virtual void windowDidLoad() = 0;

protected:
    explicit WindowController(StridoRunAppDelegate& app);

    // The application's device, web and settings managers, for the window that is loading.
    void takeServices();
    // The picture of a "%@_..." name in the settings' current language, e.g. "en_P_back".
    std::string imageName(const std::string& pattern) const;
    // The background "<stem>_B" for a KB42 and "<stem>_W" for a KA31; another kind keeps the one it has.
    void showWatchKindBackground(const std::string& stem);
    // "To Strido Run!", linking to the activity site of the selected server.
    void showToStridoLink();
    // The text for a connection failure of the web manager: a network library that cannot be used
    // (naming its package), a plain-http address beyond this machine, refused before anything was sent,
    // and a handshake failed by a wrong clock have their own; anything else is "ServerFail".
    std::string serverFailText() const;
    // Why the watch's port, which is there, could not be opened (no permission, held by another
    // program) and what mends it; empty when it opened or failed for another reason.
    std::string portProblem() const;
    // Puts the alert's question to the front end's alert policy; the answer runs only while the window
    // still exists.
    void ask(const Alert& alert, AlertQuestion question, AnswerHandler answered);
    // Opens an address the web service gave (an activity page, a change log, a download page) in the
    // browser when it is an http or https address; any other is logged and dropped.
    void openWebAddress(const std::string& url) const;

    StridoRunAppDelegate& app_;
    WindowSteps steps_;
    TarnicManager* watchDevMgr_ = nullptr;
    TarnicWebManager* watchWebMgr_ = nullptr;
    StridoRunSettingMgr* settingMgr_ = nullptr;

private:
    bool loaded_ = false;
};

}  // namespace strido
