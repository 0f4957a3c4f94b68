#pragma once

#include <string>

namespace strido {

class CliServices;

struct FetchOptions {
    std::string output;  // copy "dl.bin" here too; empty for none
};

struct FirmwareOptions {
    std::string file;  // empty: the newest firmware for the watch is downloaded
    int retries = 5;
};

struct EraseOptions {
    bool yes = false;
};

struct SyncOptions {
    // Started by the plug-in service: one sync at a time, none while another program has the watch's
    // port, and one desktop notification at the end.
    bool pluggedIn = false;
};

struct DoctorOptions {
    bool json = false;  // one JSON document for scripts in place of the lines
};

struct LoginOptions {
    std::string account;
    bool china = false;
};

// Each command prints what it did on standard output and one clear line on standard error when it
// fails; the result is the program's exit status (cli/outcome.h).
int runPortsCommand(CliServices& services);
int runInfoCommand(CliServices& services);
int runEraseCommand(CliServices& services, const EraseOptions& options);
int runFetchCommand(CliServices& services, const FetchOptions& options);
int runFirmwareCommand(CliServices& services, const FirmwareOptions& options);
int runLoginCommand(CliServices& services, const LoginOptions& options);
int runCheckCommand(CliServices& services);
int runSyncCommand(CliServices& services, const SyncOptions& options);
int runUploadCommand(CliServices& services);
int runUpdateCommand(CliServices& services);
// Exits 0 when every check passed, 1 when one found a problem.
int runDoctorCommand(CliServices& services, const DoctorOptions& options);

// Prints a failed step's message and returns its exit status.
int reportFailure(const struct Outcome& outcome);

}  // namespace strido
