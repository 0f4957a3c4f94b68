#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/watch_session.h"
#include "settings/strido_run_setting_mgr.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace strido {
namespace {

// The line typed at the prompt; nothing at the end of input, or once Ctrl-C or a kill arrives, which
// must end the prompt at once rather than after the next Enter (reads restart after the signal).
std::optional<std::string> readAnswer() {
    constexpr int kSignalCheckMs = 200;
    std::string line;
    for (;;) {
        if (Interruption::requested()) return std::nullopt;
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kSignalCheckMs);
        if (polled < 0 && errno != EINTR) return std::nullopt;
        if (polled <= 0) continue;
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

bool confirmed() {
    if (isatty(STDIN_FILENO) != 1) return false;
    std::printf("Erase every activity on the watch? This cannot be undone. [y/N] ");
    std::fflush(stdout);
    const auto answer = readAnswer();
    return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

}  // namespace

int runEraseCommand(CliServices& services, const EraseOptions& options) {
    WatchSession session(services.loop(), services.device());
    if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
    if (const Outcome outcome = session.identifyOrAdvise(services.settings().getUpgradeFirmwareModel()); !outcome.ok())
        return reportFailure(outcome);
    if (!options.yes && !confirmed()) {
        if (Interruption::requested()) return reportFailure(WatchSession::interrupted("Nothing erased."));
        return reportFailure(Outcome::failure(ExitFailed, "Nothing erased. Answer y at the prompt, or pass --yes."));
    }
    if (const Outcome outcome = session.erase(); !outcome.ok()) return reportFailure(outcome);
    std::printf("The watch's activity memory is erased.\n");
    return ExitOK;
}

}  // namespace strido
