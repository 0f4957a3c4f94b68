#include "cli/commands.h"

#include "cli/cli_services.h"
#include "cli/interruption.h"
#include "cli/watch_session.h"
#include "device/tarnic_firmware_file.h"
#include "settings/strido_run_setting_mgr.h"

#include <cstdio>
#include <filesystem>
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

// The path as one shell word, so the advised command can be pasted as it is.
std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./-+:@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that finishes an update the watch is left in the middle of.
std::string resumeCommand(const std::string& file) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    return "stridorun-cli firmware --file " + shellWord(error ? file : absolute.string());
}

}  // namespace

int runFirmwareCommand(CliServices& services, const FirmwareOptions& options) {
    if (const Outcome valid = checkFirmwareFile(options.file); !valid.ok()) return reportFailure(valid);
    TarnicManager& device = services.device();
    WatchSession session(services.loop(), device);
    if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
    const Outcome identified = session.identify();
    // A watch whose earlier write broke off waits in its boot loader and has just answered the probe:
    // the images are written again from the start.
    const bool resuming = session.bootLoaderFound();
    if (!identified.ok() && !resuming) return reportFailure(identified);
    if (resuming) {
        std::printf("The watch is waiting in its boot loader; writing the firmware again.\n");
    } else {
        if (const Outcome outcome = session.syncTime(); !outcome.ok()) return reportFailure(outcome);
        // Until the write completes, the settings remember that this watch has an unfinished update.
        services.settings().saveUpgradeFirmwareModel(device.tarnicDeviceInfo().modelName);
    }

    ProgressDisplay progress(stdout);
    bool flashTouched = resuming;
    Outcome written = session.writeFirmware(options.file, progress, false);
    flashTouched = flashTouched || session.firmwareWriteBegan();
    for (int retry = 1; !written.ok() && !Interruption::requested() && retry <= options.retries; ++retry) {
        std::fprintf(stderr, "stridorun-cli: %s Retrying (%d of %d).\n", written.message.c_str(), retry, options.retries);
        // A watch that answers the handshake again starts over; one that does not is still in its
        // boot loader with the agent running, and the images are written again from the start.
        const bool answered = session.syncTime(1).ok();
        written = session.writeFirmware(options.file, progress, !answered);
        flashTouched = flashTouched || session.firmwareWriteBegan();
    }
    if (Interruption::requested() && !written.ok()) {
        if (!flashTouched) {
            session.leaveBootLoader();
            return reportFailure(WatchSession::interrupted(
                "No firmware frame was written; the watch is running its own firmware again."));
        }
        return reportFailure(WatchSession::interrupted(
            "The firmware write stopped after the frame in flight and the watch waits in its boot loader. Keep it "
            "plugged in and run: " + resumeCommand(options.file)));
    }
    if (!written.ok()) {
        return reportFailure(Outcome::failure(
            written.exitCode, written.message + " The firmware write failed " + std::to_string(options.retries + 1) +
                                  " times and the watch waits in its boot loader. Keep it plugged in and run: " +
                                  resumeCommand(options.file)));
    }
    services.settings().deleteUpgradeFirmwareModel();
    std::printf("Firmware written; the watch is starting it.\n");
    return ExitOK;
}

}  // namespace strido
