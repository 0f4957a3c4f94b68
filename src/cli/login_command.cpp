#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/web_session.h"
#include "core/utf8_text.h"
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

// Far longer than any password a person types; the settings file must stay readable with it sealed inside.
constexpr std::size_t kMaxPasswordBytes = 1024;

// Why a password cannot be taken, or empty. A password that is not UTF-8 would be mangled on its way to
// the web service and the keyring.
std::string passwordRefusal(const std::string& password) {
    if (password.size() > kMaxPasswordBytes) {
        return "The password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes. Type the account's password.";
    }
    if (!Utf8Text::isValid(password)) {
        return "The password is not UTF-8 text. Set the terminal to UTF-8 (for example LANG=C.UTF-8) and try again.";
    }
    return {};
}

}  // namespace

int runLoginCommand(CliServices& services, const LoginOptions& options) {
    const auto password = readPassword();
    if (!password) return reportFailure(Outcome::failure(ExitUsage, "No password given on standard input."));
    if (const std::string refusal = passwordRefusal(*password); !refusal.empty()) {
        return reportFailure(Outcome::failure(ExitUsage, refusal));
    }

    StridoRunSettingMgr& settings = services.settings();
    settings.setChinaVer(options.china);
    // Kept whatever the outcome, so the next sign-in can use them, as the login window does.
    settings.setAccount(options.account, *password);
    if (std::string why; !settings.saveSettingToFile(&why)) {
        return reportFailure(Outcome::failure(
            ExitFailed, "Cannot save the settings: " + why +
                            ". Make the application folder writable and free some space, then sign in again."));
    }

    WebSession session(services.loop(), services.web());
    if (const Outcome outcome = session.login(options.account, *password); !outcome.ok()) return reportFailure(outcome);
    std::printf("Signed in as %s.\n", options.account.c_str());
    return ExitOK;
}

}  // namespace strido
