#pragma once

#include "app/strido_run_app_delegate.h"
#include "core/virtual_clock_loop.h"
#include "screenshot_home.h"
#include "ui/shell_window.h"

#include <functional>
#include <memory>
#include <string>

namespace strido {

// One state being brought about: the desktop program's delegate and its one shell window, on a loop
// whose clock moves only while nothing is on its way, against the simulators of the home. The watch
// and the service answer in real time; the program's own waits (a watchdog, a retry after a silent
// watch, the pause before a sign-in) pass at once, so a state that takes the program half a minute
// is reached in a second or two and every step still comes from a real answer or a real silence.
class StateRun {
public:
    StateRun(ScreenshotHome& home, VirtualClockLoop& loop);
    ~StateRun();
    StateRun(const StateRun&) = delete;
    StateRun& operator=(const StateRun&) = delete;

    // The services, made as the program makes them, once every watch plugged in is listed.
    void start();
    // The desktop program started as a runner starts it: its login window checks for a newer program,
    // looks for the watch and checks its firmware. Returns once every watch plugged in is listed.
    void launch();
    // The program goes, with its windows, before the watches do.
    void end();
    // The next window, as a window of the program opens it.
    void open(const WindowRequest& window);

    // Runs the program until the condition holds; the clock moves on in small steps only while the
    // watch and the service are quiet, up to `virtualSeconds`. Throws std::runtime_error naming
    // `what` when the condition never holds.
    void until(const std::string& what, const std::function<bool()>& condition, double virtualSeconds = 60.0);
    // Lets what is under way reach the window without moving the clock.
    void settle();

    // Clicks the window's button of this name, as a runner does.
    void click(const char* button);
    // Types the text into the window's text field of this name, in place of what it held.
    void type(const char* field, const std::string& text);
    // Presses the alert's button (0: the first, the default), as a click on it does.
    void pressAlertButton(int index = 0);
    bool alertShown() const;
    // The text of the alert on screen; empty without one.
    std::string alertText() const;
    // The text of the window's label of this name as shown; empty when hidden or not there.
    std::string labelText(const char* name) const;
    // The progress window's message line as shown.
    std::string message() const { return labelText("msgLable"); }
    bool backShown() const;

    template <class Controller>
    Controller* window() const { return app_->currentWindow<Controller>(); }
    StridoRunAppDelegate& app() const { return *app_; }
    ScreenshotHome& home() const { return home_; }
    WatchSimulator& watch() const;
    ShellWindow& shell() { return shell_; }

private:
    unsigned activity() const;
    // The visible, enabled control of this name in the current window; throws when there is none.
    template <class Widget>
    Widget* control(const char* name) const;

    ScreenshotHome& home_;
    VirtualClockLoop& loop_;
    ShellWindow shell_;
    std::unique_ptr<StridoRunAppDelegate> app_;
};

}  // namespace strido
