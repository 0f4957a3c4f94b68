#include "cli/cli_services.h"
#include "cli/commands.h"
#include "cli/interruption.h"
#include "cli/outcome.h"
#include "core/folder_file.h"
#include "core/log.h"
#include "settings/application_folder.h"
#include "settings/tool_version.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 the job failed, 2 wrong arguments, 3 no watch or several, 4 the watch's port\n"
    "cannot be opened, 5 the watch did not answer, 6 the web service failed, 7 the account was refused,\n"
    "129, 130 or 143 interrupted by SIGHUP, SIGINT or SIGTERM.";

// The protocol's diagnostic lines go to standard error with --verbose; otherwise into a log file in
// the application folder, replaced at every run, so a failed run can still be looked into. The file is
// never opened through a link: a planted one would have it truncate whatever it points to.
void routeLogLines(bool verbose, const std::optional<std::string>& folder) {
    if (verbose || !folder) return;
    const std::string path = *folder + "/stridorun-cli.log";
    const int fd = strido::FolderFile::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::FILE* opened = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (opened == nullptr) {
        std::fprintf(stderr, "stridorun-cli: cannot write the log file %s: %s\n", path.c_str(),
                     strido::FolderFile::reason(errno).c_str());
        if (fd >= 0) ::close(fd);
        strido::Log::setSink([](const std::string&) {});
        return;
    }
    std::shared_ptr<std::FILE> file(opened, std::fclose);
    strido::Log::setSink([file](const std::string& line) {
        std::fputs(line.c_str(), file.get());
        std::fputc('\n', file.get());
        std::fflush(file.get());
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace strido;
    CLI::App app{"StridoRun: sync, erase and update Tarnic GPS watches from the command line."};
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Print the watch and web protocol's log lines on standard error.");
    // The same version the tool check sends to the web service.
    app.set_version_flag("--version", std::string("stridorun-cli ") + kToolVersion);

    auto* ports = app.add_subcommand("ports", "List the serial ports, one a line: name and device path.");
    auto* info = app.add_subcommand("info", "Show the attached watch's model, firmware, time zone and memory use.");

    EraseOptions erase;
    auto* eraseCmd = app.add_subcommand("erase", "Erase every activity on the watch (asks first).");
    eraseCmd->add_flag("-y,--yes", erase.yes, "Do not ask for confirmation.");

    FetchOptions fetch;
    auto* fetchCmd = app.add_subcommand("fetch", "Copy the watch's whole activity memory into dl.bin.");
    fetchCmd->add_option("-o,--output", fetch.output, "Also copy the fetched memory to this file.");

    FirmwareOptions firmware;
    auto* firmwareCmd = app.add_subcommand(
        "firmware", "Download the newest firmware for the watch and write it, or write a firmware file.");
    firmwareCmd->add_option("-f,--file", firmware.file, "Write this firmware file; nothing is downloaded.")
        ->check(CLI::ExistingFile);
    firmwareCmd->add_option("--retries", firmware.retries, "Retries after a failed write (default 5).")
        ->check(CLI::Range(0, 5));

    LoginOptions login;
    auto* loginCmd = app.add_subcommand(
        "login", "Sign in and remember the account; the password is read from standard input or a hidden prompt.");
    loginCmd->add_option("-a,--account", login.account, "The account's e-mail address.")->required();
    loginCmd->add_flag("--china", login.china, "Use the China servers.");

    auto* check = app.add_subcommand("check", "Ask the web service for newer watch firmware and a newer tool.");
    SyncOptions syncOptions;
    auto* sync = app.add_subcommand(
        "sync", "Fetch the watch's activities, upload them to the stored account and mark them uploaded.");
    sync->add_flag("--plugged-in", syncOptions.pluggedIn,
                   "As the plug-in service runs it: one sync at a time, none while another program has the watch's "
                   "port, and a desktop notification at the end.");
    auto* upload = app.add_subcommand(
        "upload",
        "Send the last complete fetch to the stored account again, without reading the watch: dl.bin, or the newest "
        "copy under backups/ when dl.bin was cut short.");

    auto* update = app.add_subcommand(
        "update", "Download a newer StridoRun the web service offers, check its signature and install it over this "
                  "one (as the desktop program does); an install the package manager owns is left to it.");

    DoctorOptions doctor;
    auto* doctorCmd = app.add_subcommand(
        "doctor", "Check the set-up a sync needs, one line a check, each problem with what mends it: the watch's "
                  "port and access to it, ModemManager, other programs on the port, the download agent, the keyring, "
                  "the servers and the clock, the login manager and the plug-in sync, and free space.");
    doctorCmd->add_flag("--json", doctor.json, "Print one JSON document for scripts.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help or --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return ExitUsage;
    }

    // Past a file-size limit (ulimit -f) a write must fail with EFBIG and be reported, not end the
    // program silently while the watch sits in its boot loader.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every command but the port list and the doctor (which reports a missing folder itself) keeps files (settings, log, fetch) in the application folder.
    std::string folderProblem;
    const auto folder = applicationSupportDirectory(&folderProblem);
    if (!folder && !*ports && !*doctorCmd) return reportFailure(Outcome::failure(ExitFailed, folderProblem));
    routeLogLines(verbose, folder);
    Interruption::install();
    int status = ExitUsage;
    {
        // The services go first: closing the port puts back the line settings it found.
        CliServices services;
        if (*ports) status = runPortsCommand(services);
        if (*info) status = runInfoCommand(services);
        if (*eraseCmd) status = runEraseCommand(services, erase);
        if (*fetchCmd) status = runFetchCommand(services, fetch);
        if (*firmwareCmd) status = runFirmwareCommand(services, firmware);
        if (*loginCmd) status = runLoginCommand(services, login);
        if (*check) status = runCheckCommand(services);
        if (*sync) status = runSyncCommand(services, syncOptions);
        if (*upload) status = runUploadCommand(services);
        if (*update) status = runUpdateCommand(services);
        if (*doctorCmd) status = runDoctorCommand(services, doctor);
    }
    // A command that finished its exchange after a signal still reports that it was interrupted.
    return Interruption::requested() ? Interruption::exitStatus() : status;
}
