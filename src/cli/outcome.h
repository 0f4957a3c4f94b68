#pragma once

#include <string>

namespace strido {

// Exit statuses of stridorun-cli; scripts rely on them, so they stay fixed.
enum CliExit : int {
    ExitOK = 0,
    ExitFailed = 1,          // the job itself failed (transfer, erase, size check)
    ExitUsage = 2,           // wrong arguments
    ExitNoWatch = 3,         // no watch, or more than one
    ExitPortUnavailable = 4, // the port is busy, not permitted, or not a terminal
    ExitNoAnswer = 5,        // the watch did not answer
    ExitWebFailed = 6,       // the web service could not be reached, timed out or refused the upload
    ExitLoginFailed = 7,     // the account was refused, or none is stored
};

// One step's result: an exit status and, on failure, the one line that tells the user what happened
// and what to do.
struct Outcome {
    int exitCode = ExitOK;
    std::string message;

    bool ok() const { return exitCode == ExitOK; }
    static Outcome success() { return {}; }
    static Outcome failure(int code, std::string text) { return {code, std::move(text)}; }
};

}  // namespace strido
