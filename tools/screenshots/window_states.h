#pragma once

#include "app/window_request.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace strido {

class ShellWindow;
class StateRun;

// One state of a window. `setUp` plugs in the watches and scripts the service's faults before the
// program starts (by default one watch as it comes); the program is then started, signed in for the
// windows that follow the login, the window opened (an empty request: the program launched, with its
// first window), and `apply` takes it into the state through the paths a runner's job takes: clicks on
// the window's buttons and alerts, the watch simulator and the web service simulator.
struct WindowState {
    std::string file;
    WindowRequest window;
    std::function<void(StateRun&)> apply;
    std::function<void(StateRun&)> setUp = {};
    // Lets what the state left under way (a copy beside the window) end before the next state.
    std::function<void(StateRun&)> finish = {};
};

// A state that cannot be brought about on this computer (a staging that takes root, say): said and left out.
struct StateOutOfReach : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The login, sync, progress (every mode) and preference windows in their states, and their alerts.
const std::vector<WindowState>& windowStates();

// Brings every state of every window about in turn, each in a shell window of its own in the current
// language (LANGUAGE), against simulators of its own, and hands it to `visit` with its name
// ("login-01-start-en"); only the states `wanted` takes. Stops when `visit`
// returns false; returns how many ran. Throws std::runtime_error naming the state that could not be
// brought about.
int forEachWindowState(const std::string& language, const std::function<bool(const std::string& name)>& wanted,
                       const std::function<bool(const std::string& name, ShellWindow& shell)>& visit);

// The series a state belongs to ("progress-fw" of "progress-fw-03-writing-en"): a window in one of its
// modes, whose states must each show something the others do not.
std::string stateSeries(const std::string& name);

}  // namespace strido
