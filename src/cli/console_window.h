#pragma once

#include "cli/console_window_view.h"
#include "core/main_loop.h"

#include <cstdio>
#include <string>
#include <utility>

namespace strido {

// A window with nothing of its own to print (the login, sync and preference windows) on the command
// line: its alerts and the addresses it opens go to the terminal as the progress window's do, and the
// rest has no terminal form.
template <class View>
class ConsoleWindow : public View {
public:
    ConsoleWindow(MainLoop& loop, std::FILE* out) : terminal_(loop, out) {}

    ConsoleWindowView& terminal() { return terminal_; }

    void setBackground(const std::string&) override {}
    void setActivityLink(const HyperlinkText&) override {}
    void showAlert(const Alert& alert, AlertHandler handler) override {
        terminal_.showAlert(alert, std::move(handler));
    }
    void openUrl(const std::string& url) override { terminal_.openUrl(url); }
    void showWindow() override {}

private:
    ConsoleWindowView terminal_;
};

}  // namespace strido
