#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/web_session.h"
#include "core/utf8_text.h"
#include "settings/strido_run_setting_mgr.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <iostream>
#include <optional>
#include <string>

namespace strido {
namespace {

// What the terminal was before its echo went off; the signal handler below reads it, so it is set
// before the handler is installed.
termios savedTerminal{};
struct sigaction previousActions[3]{};
constexpr int kInterruptions[3] = {SIGINT, SIGTERM, SIGHUP};

// Ctrl-C or a kill at the prompt ends the program at once (there is nothing under way to finish), and
// must not leave the user's shell without echo: the terminal is put back first. The status is the
// one every interrupted command ends with, 128 + the signal.
extern "C" void restoreTerminalAndExit(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    _exit(128 + signal);
}

// Turns the terminal's echo off while it lives.
class HiddenTerminalInput {
public:
    HiddenTerminalInput() {
        tcgetattr(STDIN_FILENO, &savedTerminal);
        struct sigaction restore {};
        restore.sa_handler = restoreTerminalAndExit;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(kInterruptions); ++i) {
            sigaction(kInterruptions[i], &restore, &previousActions[i]);
        }
        termios hidden = savedTerminal;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    ~HiddenTerminalInput() {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        for (std::size_t i = 0; i < std::size(kInterruptions); ++i) {
            sigaction(kInterruptions[i], &previousActions[i], nullptr);
        }
    }
    HiddenTerminalInput(const HiddenTerminalInput&) = delete;
    HiddenTerminalInput& operator=(const HiddenTerminalInput&) = delete;
};

// The password never comes from the command line, where other users could read it in the process
// list: a hidden prompt on a terminal, otherwise the first line of standard input.
std::optional<std::string> readPassword() {
    std::string password;
    bool got = false;
    if (isatty(STDIN_FILENO) == 1) {
        {
            const HiddenTerminalInput hidden;
            std::fprintf(stderr, "Password: ");
            std::fflush(stderr);
            got = static_cast<bool>(std::getline(std::cin, password));
        }
        std::fprintf(stderr, "\n");
    } else {
        got = static_cast<bool>(std::getline(std::cin, password));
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
