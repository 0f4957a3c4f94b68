#pragma once

#include "app/window_request.h"

#include <functional>
#include <string>
#include <vector>

namespace strido {

class ShellWindow;
class StateRun;
class StridoRunLogingWindowController;
class LoginView;

// One state of the login window (opened as after a logout: no launch checks, no service asked).
struct LoginState {
    std::string name;
    std::function<void(StridoRunLogingWindowController&, LoginView&)> apply;
};

// One state of a window after the login. `setUp` plugs in the watches and scripts the service's faults
// before the program starts (by default one watch as it comes); the program is then signed in, the
// window opened, and `apply` takes it into the state through the paths a runner's job takes: the
// window's own actions and alerts, the watch simulator and the web service simulator.
struct WindowState {
    std::string file;
    WindowRequest window;
    std::function<void(StateRun&)> apply;
    std::function<void(StateRun&)> setUp = {};
    // Lets what the state left under way (a copy beside the window) end before the next state.
    std::function<void(StateRun&)> finish = {};
};

// The sync, progress (every mode) and preference windows in their states, and their alerts.
const std::vector<WindowState>& windowStates();
// The login window at start, typed in, with the China server chosen, signing in, and each alert.
const std::vector<LoginState>& loginStates();

// Brings every state of every window about in turn, each in a shell window of its own in the current
// language (LANGUAGE), against simulators of its own, and hands it to `visit` with its name
// ("login-en-01-start", "sync-01-start-en"); only the states `wanted` takes. Stops when `visit`
// returns false; returns how many ran. Throws std::runtime_error naming the state that could not be
// brought about.
int forEachWindowState(const std::string& language, const std::function<bool(const std::string& name)>& wanted,
                       const std::function<bool(const std::string& name, ShellWindow& shell)>& visit);

// The series a state belongs to ("progress-fw" of "progress-fw-03-writing-en"): a window in one of its
// modes, whose states must each show something the others do not.
std::string stateSeries(const std::string& name);

}  // namespace strido
