/*
 * Prints the attached watch's identity and memory use. It opens a watch session, identifies the
 * watch, and queries its memory. Only after all three succeed does it read
 * services.device().tarnicDeviceInfo() and print one labelled line per field. Every string field
 * goes through Utf8Text::printable before printing. Memory use is printed only when
 * TarnicDeviceInfo::isMemoryUsage accepts it; any other value is logged and shown as unknown, and
 * the command still exits with ExitOK.
 */
#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/watch_session.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>

namespace strido {
namespace {

// Any value outside the two listed kinds gives "unknown". The raw number is printed beside the
// label, so an unlisted kind 7 shows as "unknown (7)".
const char* kindName(int kind) {
    switch (kind) {
    case TarnicDeviceKB42: return "KB42";
    case TarnicDeviceKA31: return "KA31";
    default: return "unknown";
    }
}

}  // namespace

int runInfoCommand(CliServices& services) {
    WatchSession session(services.loop(), services.device());
    if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
    if (const Outcome outcome = session.identifyOrAdvise(services.settings().getUpgradeFirmwareModel()); !outcome.ok())
        return reportFailure(outcome);
    // Any failure up to here returns before anything is printed, so the fields below are never
    // shown from a half-finished exchange.
    if (const Outcome outcome = session.queryMemory(); !outcome.ok()) return reportFailure(outcome);
    const TarnicDeviceInfo& info = services.device().tarnicDeviceInfo();
    // An empty model name prints "(not reported)" rather than a blank field.
    std::printf("Model:        %s\n", info.modelName.empty() ? "(not reported)" : Utf8Text::printable(info.modelName).c_str());
    std::printf("Kind:         %s (%d)\n", kindName(info.eDeviceName), info.eDeviceName);
    std::printf("Firmware:     %s\n", Utf8Text::printable(info.fwVerion).c_str());
    std::printf("Boot loader:  %s\n", Utf8Text::printable(info.bootLoaderVersion).c_str());
    std::printf("Time zone:    %s\n", Utf8Text::printable(info.timeZone).c_str());
    if (TarnicDeviceInfo::isMemoryUsage(info.memoryUsage)) {
        // %% prints a literal percent sign, so a reading of 42 shows as "Memory used:  42%".
        std::printf("Memory used:  %d%%\n", info.memoryUsage);
    } else {
        Log::line("The watch reported an impossible memory use: " + std::to_string(info.memoryUsage) + "%");
        std::printf("Memory used:  unknown (the watch reported an impossible value)\n");
    }
    return ExitOK;
}

}  // namespace strido
