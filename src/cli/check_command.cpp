#include "cli/commands.h"

#include "app/alert.h"
#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/preference_window_job.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "core/utf8_text.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>

namespace strido {
namespace {

using CheckEnd = PreferenceWindowJob::CheckEnd;

// A check only reports: the window's offer to update is declined, and the command names the way to it.
int declineOffers(const Alert& alert) {
    return alert.buttons.size() > 1 ? NSAlertSecondButtonReturn : NSAlertFirstButtonReturn;
}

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
    const CheckEnd end = window.checkTool();
    if (auto failed = PreferenceWindowJob::failure(services.web(), end, "tool version check")) return *failed;
    printToolAddress(services.web().tarnicNewToolInfo());
    return Outcome::success();
}

// The window's firmware check; a watch that answers only its boot loader is advised on as every watch
// command does.
Outcome checkFirmware(CliServices& services) {
    CheckEnd end;
    {
        PreferenceWindowJob window(services);
        end = window.checkFirmware();
    }
    if (const auto& next = services.host().handOver()) {
        if (next->mode == TarnicWatchModeDownloadFW) {
            WatchSession watch(services.loop(), services.device());
            return watch.adviseSilentWatch(services.settings().getUpgradeFirmwareModel());
        }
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
    services.host().setAlertAnswer(declineOffers);
    if (const Outcome tool = checkTool(services); !tool.ok()) return reportFailure(tool);

    // The firmware check names the account and the watch, so it needs both; the window is opened only
    // while the watch's port is open.
    {
        WebSession web(services.loop(), services.web());
        if (const Outcome login = web.loginStored(services.settings()); !login.ok()) return reportFailure(login);
    }
    {
        WatchSession watch(services.loop(), services.device());
        if (const Outcome opened = watch.open(); !opened.ok()) return reportFailure(opened);
    }
    if (const Outcome firmware = checkFirmware(services); !firmware.ok()) return reportFailure(firmware);
    return ExitOK;
}

}  // namespace strido
