/*
 * Turns the program's arguments into one chosen command and runs it. Arguments holds a CLI11
 * application with one subcommand per command, its flags and options bound straight into the
 * per-command option structs. parse() fills them and ends the run on help, the version or bad
 * input; run() follows only when parse() returned nothing. run() then looks for the application
 * folder, routes the log lines, makes the services and hands them to runChosen, which calls the
 * command whose subcommand was given.
 */
#include "cli/command_line.h"

#include "cli/cli_services.h"
#include "cli/commands.h"
#include "cli/outcome.h"
#include "core/folder_file.h"
#include "core/log.h"
#include "settings/application_folder.h"
#include "settings/tool_version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace strido {
namespace {

// Printed under the help text as its footer.
constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 the job failed, 2 wrong arguments, 3 no watch or several, 4 the watch's port\n"
    "cannot be opened, 5 the watch did not answer, 6 the web service failed, 7 the account was refused,\n"
    "129, 130 or 143 interrupted by SIGHUP, SIGINT or SIGTERM.";

// The protocol's diagnostic lines go to standard error with --verbose; otherwise into a log file in
// the application folder, replaced at every run, so a failed run can still be looked into. The file is
// never opened through a link: a planted one would have it truncate whatever it points to.
void routeLogLines(bool verbose, const std::optional<std::string>& folder) {
    // Nothing is rerouted with --verbose or when no application folder was found: the log keeps
    // the sink it already has.
    if (verbose || !folder) return;
    const std::string path = *folder + "/stridorun-cli.log";
    // O_TRUNC empties the previous run's file; the 0600 mode only takes effect when the file is
    // created.
    const int fd = FolderFile::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::FILE* opened = fd < 0 ? nullptr : ::fdopen(fd, "w");
    // When fdopen fails after a good open, the descriptor is closed here. The log then gets a sink
    // that drops every line, so without --verbose the lines go nowhere rather than to standard
    // error.
    if (opened == nullptr) {
        std::fprintf(stderr, "stridorun-cli: cannot write the log file %s: %s\n", path.c_str(),
                     FolderFile::reason(errno).c_str());
        if (fd >= 0) ::close(fd);
        Log::setSink([](const std::string&) {});
        return;
    }
    // The shared_ptr copied into the sink keeps the FILE open for as long as that sink is
    // installed, and fclose runs when the last copy is destroyed.
    std::shared_ptr<std::FILE> file(opened, std::fclose);
    Log::setSink([file](const std::string& line) {
        std::fputs(line.c_str(), file.get());
        std::fputc('\n', file.get());
        // Flushing after each line keeps the file whole up to the last line written, even when the
        // run is cut short by a signal.
        std::fflush(file.get());
    });
}

}  // namespace

// Everything the parser fills: the app, the verbose flag, each command's options, and one pointer
// per subcommand that runChosen tests to find the command given.
struct CommandLine::Arguments {
    CLI::App app{"StridoRun: sync, erase and update Tarnic GPS watches from the command line."};
    bool verbose = false;
    EraseOptions erase;
    FetchOptions fetch;
    FirmwareOptions firmware;
    LoginOptions login;
    SyncOptions sync;
    DoctorOptions doctor;
    CLI::App* portsCmd = nullptr;
    CLI::App* infoCmd = nullptr;
    CLI::App* eraseCmd = nullptr;
    CLI::App* fetchCmd = nullptr;
    CLI::App* firmwareCmd = nullptr;
    CLI::App* loginCmd = nullptr;
    CLI::App* checkCmd = nullptr;
    CLI::App* syncCmd = nullptr;
    CLI::App* uploadCmd = nullptr;
    CLI::App* updateCmd = nullptr;
    CLI::App* doctorCmd = nullptr;

    Arguments();
    int runChosen(CliServices& services);
};

CommandLine::Arguments::Arguments() {
    app.footer(kExitStatuses);
    // Exactly one subcommand must be named, or parsing fails with a usage error.
    app.require_subcommand(1);
    app.add_flag("-v,--verbose", verbose, "Print the watch and web protocol's log lines on standard error.");
    // The same version the tool check sends to the web service.
    app.set_version_flag("--version", std::string("stridorun-cli ") + kToolVersion);

    portsCmd = app.add_subcommand("ports", "List the serial ports, one a line: name and device path.");
    infoCmd = app.add_subcommand("info", "Show the attached watch's model, firmware, time zone and memory use.");

    eraseCmd = app.add_subcommand("erase", "Erase every activity on the watch (asks first).");
    eraseCmd->add_flag("-y,--yes", erase.yes, "Do not ask for confirmation.");

    fetchCmd = app.add_subcommand("fetch", "Copy the watch's whole activity memory into dl.bin.");
    fetchCmd->add_option("-o,--output", fetch.output, "Also copy the fetched memory to this file.");

    firmwareCmd = app.add_subcommand(
        "firmware", "Download the newest firmware for the watch and write it, or write a firmware file.");
    // ExistingFile makes parsing reject a path that is not an existing file; Range(0, 5) rejects a
    // retry count outside 0 to 5.
    firmwareCmd->add_option("-f,--file", firmware.file, "Write this firmware file; nothing is downloaded.")
        ->check(CLI::ExistingFile);
    firmwareCmd->add_option("--retries", firmware.retries, "Retries after a failed write (default 5).")
        ->check(CLI::Range(0, 5));

    loginCmd = app.add_subcommand(
        "login", "Sign in and remember the account; the password is read from standard input or a hidden prompt.");
    // Without --account the login command fails at parse time with ExitUsage.
    loginCmd->add_option("-a,--account", login.account, "The account's e-mail address.")->required();
    loginCmd->add_flag("--china", login.china, "Use the China servers.");

    checkCmd = app.add_subcommand("check", "Ask the web service for newer watch firmware and a newer tool.");
    syncCmd = app.add_subcommand(
        "sync", "Fetch the watch's activities, upload them to the stored account and mark them uploaded.");
    syncCmd->add_flag("--plugged-in", sync.pluggedIn,
                      "As the plug-in service runs it: one sync at a time, none while another program has the "
                      "watch's port, and a desktop notification at the end.");
    uploadCmd = app.add_subcommand(
        "upload",
        "Send the last complete fetch to the stored account again, without reading the watch: dl.bin, or the newest "
        "copy under backups/ when dl.bin was cut short.");

    updateCmd = app.add_subcommand(
        "update", "Download a newer StridoRun the web service offers, check its signature and install it over this "
                  "one (as the desktop program does); an install the package manager owns is left to it.");

    doctorCmd = app.add_subcommand(
        "doctor", "Check the set-up a sync needs, one line a check, each problem with what mends it: the watch's "
                  "port and access to it, ModemManager, other programs on the port, the download agent, the keyring, "
                  "the servers and the clock, the login manager and the plug-in sync, and free space.");
    doctorCmd->add_flag("--json", doctor.json, "Print one JSON document for scripts.");
}

// A subcommand's pointer converts to true only when that subcommand was parsed; ExitUsage is the
// answer when none of them was.
int CommandLine::Arguments::runChosen(CliServices& services) {
    if (*portsCmd) return runPortsCommand(services);
    if (*infoCmd) return runInfoCommand(services);
    if (*eraseCmd) return runEraseCommand(services, erase);
    if (*fetchCmd) return runFetchCommand(services, fetch);
    if (*firmwareCmd) return runFirmwareCommand(services, firmware);
    if (*loginCmd) return runLoginCommand(services, login);
    if (*checkCmd) return runCheckCommand(services);
    if (*syncCmd) return runSyncCommand(services, sync);
    if (*uploadCmd) return runUploadCommand(services);
    if (*updateCmd) return runUpdateCommand(services);
    if (*doctorCmd) return runDoctorCommand(services, doctor);
    return ExitUsage;
}

CommandLine::CommandLine() : arguments_(std::make_unique<Arguments>()) {}

CommandLine::~CommandLine() = default;

std::optional<int> CommandLine::parse(int argc, const char* const* argv) {
    try {
        arguments_->app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help or --version
        return arguments_->app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the parse error; its own status is dropped in favour of ExitUsage.
        arguments_->app.exit(e);
        return ExitUsage;
    }
    return std::nullopt;
}

int CommandLine::run(const ServicesMaker& makeServices) {
    // Every command but the port list and the doctor (which reports a missing folder itself) keeps
    // files (settings, log, fetch) in the application folder.
    std::string folderProblem;
    // When no folder is returned, folderProblem carries the reason in words, and that becomes the
    // failure message.
    const auto folder = applicationSupportDirectory(&folderProblem);
    // The port list and the doctor run without a folder; their log then stays on the sink it had.
    if (!folder && !*arguments_->portsCmd && !*arguments_->doctorCmd) {
        return reportFailure(Outcome::failure(ExitFailed, folderProblem));
    }
    routeLogLines(arguments_->verbose, folder);
    // The services go before the status is returned: closing the port puts back the line settings it found.
    const std::unique_ptr<CliServices> services = makeServices();
    return arguments_->runChosen(*services);
}

}  // namespace strido
