#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/web_session.h"
#include "settings/strido_run_setting_mgr.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace strido {
namespace {

// The password never comes from the command line, where other users could read it in the process
// list: a hidden prompt on a terminal, otherwise the first line of standard input.
std::optional<std::string> readPassword() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    std::string password;
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!got) return std::nullopt;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

int runLoginCommand(CliServices& services, const LoginOptions& options) {
    const auto password = readPassword();
    if (!password) return reportFailure(Outcome::failure(ExitUsage, "No password given on standard input."));

    StridoRunSettingMgr& settings = services.settings();
    settings.setChinaVer(options.china);
    // Kept whatever the outcome, so the next sign-in can use them, as the login window does.
    settings.setAccount(options.account, *password);
    settings.saveSettingToFile();

    WebSession session(services.loop(), services.web());
    if (const Outcome outcome = session.login(options.account, *password); !outcome.ok()) return reportFailure(outcome);
    std::printf("Signed in as %s.\n", options.account.c_str());
    return ExitOK;
}

}  // namespace strido
