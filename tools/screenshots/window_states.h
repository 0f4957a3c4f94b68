#pragma once

#include "app/window_request.h"

#include <functional>
#include <string>
#include <vector>

namespace strido {

class MainLoop;
class ShellWindow;
class StridoRunAppDelegate;
class StridoRunLogingWindowController;
class LoginView;

// One state of the login window (opened as after a logout: no launch checks, no service asked).
struct LoginState {
    std::string name;
    std::function<void(StridoRunLogingWindowController&, LoginView&)> apply;
};

// One state of a window after the login: the window to open by a hand-over, and what brings it into
// the state, driven through its controller where the state is reachable without a watch or a service.
struct WindowState {
    std::string file;
    WindowRequest window;
    std::function<void(StridoRunAppDelegate&)> apply;
};

// The sync, progress (every mode) and preference windows in their main states, and each alert.
const std::vector<WindowState>& windowStates();
// The login window at start, typed in, with the China server chosen, signing in, and each alert.
const std::vector<LoginState>& loginStates();

// Brings every state of every window about in turn, each in a shell window of its own on the
// application's Qt loop in the current language (LANGUAGE), and hands it to `visit` with its name
// ("login-en-01-start", "sync-01-start-en"). Stops when `visit` returns false; returns how many ran.
int forEachWindowState(MainLoop& loop, const std::string& language,
                       const std::function<bool(const std::string& name, ShellWindow& shell)>& visit);

}  // namespace strido
