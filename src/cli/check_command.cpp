#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/preference_window_job.h"
#include "core/utf8_text.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>

namespace strido {
namespace {

// What the window would open or download, which the terminal can only name.
void printToolAddress(const TarnicWebToolInfo& tool) {
    if (tool.downloadUrl.empty()) return;
    std::printf("Download: %s\n", Utf8Text::printable(tool.downloadUrl).c_str());
}

void printFirmwareWay(const TarnicWebFWInfo& firmware) {
    if (!firmware.bNeedUpgrade) return;
    if (!firmware.changelogUrl.empty()) std::printf("Changes: %s\n", Utf8Text::printable(firmware.changelogUrl).c_str());
    std::printf("Run `stridorun-cli firmware` to download it and write it into the watch.\n");
}

Outcome checkTool(CliServices& services) {
    PreferenceWindowJob window(services);
    const JobResult end = window.checkTool();
    if (auto failed = PreferenceWindowJob::failure(services.web(), end, "tool version check")) return *failed;
    printToolAddress(services.web().tarnicNewToolInfo());
    return Outcome::success();
}

// The window's firmware check; the offer it would make is only named.
Outcome checkFirmware(CliServices& services) {
    JobResult end;
    if (auto failed = PreferenceWindowJob::checkFirmwareSignedIn(services, end)) return *failed;
    if (services.host().handOver()) {
        return Outcome::failure(ExitFailed, "The settings ask for firmware to be written without a check "
                                            "(engineering mode, \"no-download-fw\"), so none was made.");
    }
    if (auto failed = PreferenceWindowJob::failure(services.web(), end, "firmware check")) return *failed;
    printFirmwareWay(services.web().tarnicNewFWInfo());
    return Outcome::success();
}

}  // namespace

// The preference window's two checks, with the terminal as the window.
int runCheckCommand(CliServices& services) {
    // A check only reports: the window's offer to update is declined, and the command names the way to it.
    services.host().alertPolicy().takeOffers(false);
    if (const Outcome tool = checkTool(services); !tool.ok()) return reportFailure(tool);
    if (const Outcome firmware = checkFirmware(services); !firmware.ok()) return reportFailure(firmware);
    return ExitOK;
}

}  // namespace strido
