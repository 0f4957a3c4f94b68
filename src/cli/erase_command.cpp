#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/watch_session.h"
#include "settings/strido_run_setting_mgr.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace strido {
namespace {

bool confirmed() {
    if (isatty(STDIN_FILENO) != 1) return false;
    std::printf("Erase every activity on the watch? This cannot be undone. [y/N] ");
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int runEraseCommand(CliServices& services, const EraseOptions& options) {
    WatchSession session(services.loop(), services.device());
    if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
    if (const Outcome outcome = session.identifyOrAdvise(services.settings().getUpgradeFirmwareModel()); !outcome.ok())
        return reportFailure(outcome);
    if (!options.yes && !confirmed()) {
        return reportFailure(Outcome::failure(ExitFailed, "Nothing erased. Answer y at the prompt, or pass --yes."));
    }
    if (const Outcome outcome = session.erase(); !outcome.ok()) return reportFailure(outcome);
    std::printf("The watch's activity memory is erased.\n");
    return ExitOK;
}

}  // namespace strido
