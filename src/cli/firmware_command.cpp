#include "cli/commands.h"

#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/preference_window_job.h"
#include "cli/progress_window_job.h"
#include "cli/watch_failure.h"
#include "cli/watch_session.h"
#include "cli/web_session.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>
#include <filesystem>

namespace strido {
namespace {

Outcome checkFirmwareFile(const std::string& path) {
    TarnicFirmwareFile::Problem problem = TarnicFirmwareFile::Problem::None;
    std::string why;
    if (TarnicFirmwareFile::read(path, problem, why)) return Outcome::success();
    if (problem == TarnicFirmwareFile::Problem::Unreadable) {
        return Outcome::failure(ExitFailed, "Cannot read the firmware file " + path + ": " + why + ".");
    }
    return Outcome::failure(ExitFailed, "The firmware file " + path + " cannot be written: " + why + ".");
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

std::string writeFailure(const TarnicManager& device) {
    return transferFailure(device, TarnicActionUpdateFW, "Writing firmware").message;
}

std::string waitsInBootLoader(const std::string& file) {
    return " The watch waits in its boot loader. Keep it plugged in and run: " + resumeCommand(file);
}

// The command line's words for a job the watch ended before its firmware was written.
Outcome deviceFailure(const TarnicManager& device, JobResult end) {
    if (end.action == TarnicActionQueryInfo && end.code == TarnicStatusOK) {
        return Outcome::failure(ExitFailed, "The firmware found is for another kind of watch than the one attached. "
                                            "Run the command again with only this watch plugged in.");
    }
    // Otherwise the identity query fails here only as the first step of the boot-loader entry.
    if (end.action == TarnicActionQueryInfo) end.action = TarnicActionSyncTime;
    if (auto failed = bootLoaderEntryFailure(device, end)) return *failed;
    return Outcome::failure(ExitFailed, writeFailure(device));
}

// Runs the progress window's firmware update in `mode` and reports how it ended. `file` is written
// when given; otherwise the window downloads the firmware the check found, into `resumeFile`, which is
// also what a broken-off write is finished with.
int writeFirmware(CliServices& services, const FirmwareOptions& options, int mode, const std::string& resumeFile) {
    TarnicManager& device = services.device();
    // Each failed write asks whether to write again: yes until the command's retries are used up.
    services.host().alertPolicy().retryWrites(options.retries, [&device, retries = options.retries](int retry) {
        std::fprintf(stderr, "stridorun-cli: %s Retrying (%d of %d).\n", writeFailure(device).c_str(), retry, retries);
    });
    ProgressWindowJob job(services, mode, options.file);
    const ProgressWindowJob::Stop stop = job.run();
    const JobResult end = job.controller().jobEnd();
    const int failures = job.controller().firmwareWriteFailures();
    const bool flashTouched = mode == TarnicWatchModeDownloadFW || job.controller().firmwareWriteBegan();
    // Firmware that may be half-written must not be started; a watch with whole firmware is let go.
    job.close(!flashTouched);

    if (stop == ProgressWindowJob::Stop::Interrupted) {
        // The signal came during the last frame: its echo ended the write, and the start frame sent the
        // watch to its new firmware. The status still says a signal came, as for every command.
        if (end.kind == JobResult::Succeeded) {
            std::printf("Firmware written; the watch is starting it.\n");
            return reportFailure(WatchSession::interrupted(
                "The firmware write was done before it could stop: the watch is starting its new firmware."));
        }
        if (!flashTouched) {
            return reportFailure(WatchSession::interrupted(
                "No firmware frame was written; the watch is running its own firmware again."));
        }
        return reportFailure(WatchSession::interrupted(
            "The firmware write stopped after the frame in flight and the watch waits in its boot loader. Keep it "
            "plugged in and run: " + resumeCommand(resumeFile)));
    }
    if (stop == ProgressWindowJob::Stop::Stalled) {
        const std::string reason = transferStalled(device).message;
        return reportFailure(
            Outcome::failure(ExitNoAnswer, flashTouched ? reason + waitsInBootLoader(resumeFile) : reason));
    }
    if (stop == ProgressWindowJob::Stop::Terminated ||
        (end.kind == JobResult::DeviceFailed && end.action == TarnicActionUpdateFW)) {
        return reportFailure(Outcome::failure(
            ExitFailed, writeFailure(device) + " The firmware write failed " + std::to_string(failures) +
                            " times and the watch waits in its boot loader. Keep it plugged in and run: " +
                            resumeCommand(resumeFile)));
    }
    if (end.kind == JobResult::WebFailed) {
        // Nothing was written: the watch has been let go above.
        const Outcome failed = webFailure(services.web(), end.action, end.code);
        return reportFailure(Outcome::failure(failed.exitCode, failed.message + " No firmware was written."));
    }
    if (end.kind != JobResult::Succeeded) {
        const Outcome failed = deviceFailure(device, end);
        return reportFailure(flashTouched ? Outcome::failure(failed.exitCode,
                                                             failed.message + waitsInBootLoader(resumeFile))
                                          : failed);
    }
    std::printf("Firmware written; the watch is starting it.\n");
    return ExitOK;
}

// With a file: the command makes sure there is one watch and looks for it in its boot loader, where a
// write that broke off leaves it answering nothing but the handshake. Such a watch gets the window's
// resumed update.
int writeFirmwareFile(CliServices& services, const FirmwareOptions& options) {
    if (const Outcome valid = checkFirmwareFile(options.file); !valid.ok()) return reportFailure(valid);
    bool resuming = false;
    {
        WatchSession session(services.loop(), services.device());
        if (const Outcome outcome = session.open(); !outcome.ok()) return reportFailure(outcome);
        const Outcome identified = session.identify();
        resuming = session.bootLoaderFound();
        if (!identified.ok() && !resuming) return reportFailure(identified);
    }
    if (resuming) std::printf("The watch is waiting in its boot loader; writing the firmware again.\n");
    return writeFirmware(services, options, resuming ? TarnicWatchModeDownloadFW : TarnicWatchModeUpdateFW,
                         options.file);
}

// Without a file: the preference window's firmware check, its offer taken, then the progress window's
// download and write, as a click on the offer would start them.
int downloadAndWriteFirmware(CliServices& services, const FirmwareOptions& options) {
    JobResult end;
    if (auto failed = PreferenceWindowJob::checkFirmwareSignedIn(services, end)) return reportFailure(*failed);
    const auto& next = services.host().handOver();
    if (next && next->mode == TarnicWatchModeUpdateFW) {
        return writeFirmware(services, options, TarnicWatchModeUpdateFW,
                             services.web().tarnicNewFWInfo().downLoadFwPath);
    }
    if (auto failed = PreferenceWindowJob::failure(services.web(), end, "firmware check")) {
        return reportFailure(*failed);
    }
    // The window said the watch's firmware is the newest.
    return ExitOK;
}

}  // namespace

int runFirmwareCommand(CliServices& services, const FirmwareOptions& options) {
    return options.file.empty() ? downloadAndWriteFirmware(services, options) : writeFirmwareFile(services, options);
}

}  // namespace strido
