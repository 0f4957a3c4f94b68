/*
 * Starts a privileged command as a child process of the runner, with pkexec's text agent turned
 * off, and turns its exit status and standard error into an Execution outcome passed to the
 * caller's handler. Only one command runs at a time, and each new one replaces the finished child
 * process.
 */
#include "update/admin_authentication.h"

#include "core/log.h"
#include "core/resource_paths.h"
#include "core/utf8_text.h"

#include <algorithm>

namespace strido {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
// Turns pkexec's text agent off: without a graphical agent the request fails instead of prompting.
constexpr const char* kNoTextAgent = "--disable-internal-agent";
// pkexec's own statuses: the dialog was dismissed; the right was refused or could not be asked at all,
// which only its message tells apart.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;
constexpr const char* kRefusedWords = "Not authorized";

// Skips leading newlines and stops at the next one or at the text's end: "\n\nError x\nmore" gives
// "Error x"; an empty or all-newline text gives an empty string.
std::string firstLine(const std::string& text) {
    const auto start = text.find_first_not_of("\n");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\n', start) - start);
}

// Standard error's lines, each made printable, joined for one log line.
std::string printableLines(const std::string& text) {
    std::string joined;
    std::size_t start = 0;
    // Empty lines add nothing: "a\n\nb\n" gives "a / b".
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) joined += (joined.empty() ? "" : " / ") + Utf8Text::printable(text.substr(start, end - start));
        start = end + 1;
    }
    return joined;
}

}  // namespace

AdminAuthentication::AdminAuthentication(MainLoop& loop) : loop_(loop) {}

std::string AdminAuthentication::runnerProgram() {
    const std::string standIn = environmentValue(kRunnerVariable);
    return standIn.empty() ? kPkexec : standIn;
}

bool AdminAuthentication::executeCommand(const std::string& commandPath, const std::vector<std::string>& args,
                                         ExecutionHandler done) {
    if (command_ && command_->isRunning()) return false;
    std::vector<std::string> argv{runnerProgram(), kNoTextAgent, commandPath};
    // argv is the runner, the flag, the command, then at most 19 arguments: of 25 given, the first
    // 19 are kept.
    const auto passed = std::min(args.size(), kMaxArguments);
    argv.insert(argv.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(passed));

    command_ = std::make_unique<ChildProcess>(loop_);
    ChildProcess::Options options;
    options.withoutTerminal = true;
    options.keepErrors = true;
    const int error = command_->start(
        argv, [done](const ChildProcess::Exit& exit) { if (done) done(executionOf(exit)); }, options);
    if (error == 0) return true;
    Log::format("Error %d in AuthorizationExecuteWithPrivileges", error);
    return false;
}

AdminAuthentication::Execution AdminAuthentication::executionOf(const ChildProcess::Exit& exit) {
    Execution result;
    result.exitCode = exit.code;
    result.errors = printableLines(exit.errors);
    // A status other than 126 or 127 stays Ran, with exitCode the command's own status, whether
    // zero or not.
    if (!exit.exited) {
        result.outcome = Execution::Outcome::Killed;
    } else if (exit.code == kPkexecDismissed) {
        result.outcome = Execution::Outcome::Dismissed;
    } else if (exit.code == kPkexecNotAuthorised) {
        // Both refusal and inability to ask give 127, so pkexec's message decides: with "Not
        // authorized" in it the right was refused, otherwise it could not be asked.
        const bool refused = exit.errors.find(kRefusedWords) != std::string::npos;
        result.outcome = refused ? Execution::Outcome::NotAuthorised : Execution::Outcome::NotAsked;
        result.reason = Utf8Text::printable(firstLine(exit.errors));
    }
    return result;
}

}  // namespace strido
