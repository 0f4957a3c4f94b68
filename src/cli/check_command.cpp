#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "settings/strido_run_setting_mgr.h"
#include "core/utf8_text.h"

#include <cstdio>

namespace strido {
namespace {

void printTool(const StridoRunSettingMgr& settings, const TarnicWebToolInfo& tool) {
    std::printf("Tool:      this is version %s", settings.toolVersion().c_str());
    if (tool.downloadUrl.empty()) {
        std::printf(", up to date.\n");
    } else {
        std::printf(", version %s is available: %s\n", Utf8Text::printable(tool.version).c_str(),
                    Utf8Text::printable(tool.downloadUrl).c_str());
    }
}

void printFirmware(const TarnicDeviceInfo& watch, const TarnicWebFWInfo& firmware) {
    std::printf("Firmware:  the watch has %s", Utf8Text::printable(watch.fwVerion).c_str());
    if (firmware.bNeedUpgrade) {
        std::printf(", version %s is available", Utf8Text::printable(firmware.fwNewVerion).c_str());
        if (!firmware.changelogUrl.empty()) std::printf(" (changes: %s)", Utf8Text::printable(firmware.changelogUrl).c_str());
        std::printf(".\n");
    } else {
        std::printf(", up to date.\n");
    }
}

}  // namespace

int runCheckCommand(CliServices& services) {
    StridoRunSettingMgr& settings = services.settings();
    WebSession web(services.loop(), services.web());
    if (const Outcome tool = web.checkTool(); !tool.ok()) return reportFailure(tool);
    printTool(settings, services.web().tarnicNewToolInfo());

    // The firmware check names the account and the watch, so it needs both.
    if (const Outcome login = web.loginStored(settings); !login.ok()) return reportFailure(login);
    WatchSession watch(services.loop(), services.device());
    for (const auto step : {&WatchSession::open, &WatchSession::queryInfo}) {
        if (const Outcome outcome = (watch.*step)(); !outcome.ok()) return reportFailure(outcome);
    }
    const TarnicDeviceInfo& info = services.device().tarnicDeviceInfo();
    if (const Outcome firmware = web.checkFirmware(info); !firmware.ok()) return reportFailure(firmware);
    printFirmware(info, services.web().tarnicNewFWInfo());
    return ExitOK;
}

}  // namespace strido
