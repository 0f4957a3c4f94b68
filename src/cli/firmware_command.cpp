#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/watch_session.h"
#include "device/tarnic_firmware_file.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace strido {
namespace {

Outcome checkFirmwareFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Outcome::failure(ExitFailed, "Cannot read the firmware file " + path + ".");
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    if (!TarnicFirmwareFile::parse(bytes, why)) {
        return Outcome::failure(ExitFailed, "The firmware file " + path + " cannot be written: " + why + ".");
    }
    return Outcome::success();
}

}  // namespace

int runFirmwareCommand(CliServices& services, const FirmwareOptions& options) {
    if (const Outcome valid = checkFirmwareFile(options.file); !valid.ok()) return reportFailure(valid);
    TarnicManager& device = services.device();
    WatchSession session(services.loop(), device);
    for (const auto step : {&WatchSession::open, &WatchSession::queryInfo}) {
        if (const Outcome outcome = (session.*step)(); !outcome.ok()) return reportFailure(outcome);
    }
    if (const Outcome outcome = session.syncTime(); !outcome.ok()) return reportFailure(outcome);

    // Until the write completes, the settings remember that this watch has an unfinished update.
    services.settings().saveUpgradeFirmwareModel(device.tarnicDeviceInfo().modelName);
    ProgressDisplay progress(stdout);
    Outcome written = session.writeFirmware(options.file, progress, false);
    for (int retry = 1; !written.ok() && retry <= options.retries; ++retry) {
        std::fprintf(stderr, "stridorun-cli: %s Retrying (%d of %d).\n", written.message.c_str(), retry, options.retries);
        // A watch that answers the handshake again starts over; one that does not is still in its
        // boot loader with the agent running, and the images are written again from the start.
        const bool answered = session.syncTime(1).ok();
        written = session.writeFirmware(options.file, progress, !answered);
    }
    if (!written.ok()) {
        return reportFailure(Outcome::failure(
            written.exitCode, written.message + " The firmware write failed " + std::to_string(options.retries + 1) +
                                  " times; keep the watch plugged in and run this command again."));
    }
    services.settings().deleteUpgradeFirmwareModel();
    std::printf("Firmware written; the watch is starting it.\n");
    return ExitOK;
}

}  // namespace strido
