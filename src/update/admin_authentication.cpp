#include "update/admin_authentication.h"

#include "core/log.h"
#include "core/resource_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace strido {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kPkcheck = "/usr/bin/pkcheck";
// pkexec's own statuses: the dialog was dismissed, or the right was refused (or could not be asked).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

}  // namespace

AdminAuthentication::AdminAuthentication(MainLoop& loop) : loop_(loop) {}

AdminAuthentication::~AdminAuthentication() { deauthenticate(); }

AdminAuthentication& AdminAuthentication::sharedInstance(MainLoop& loop) {
    static AdminAuthentication shared(loop);
    return shared;
}

std::string AdminAuthentication::runnerProgram() {
    const std::string standIn = environmentValue(kRunnerVariable);
    return standIn.empty() ? kPkexec : standIn;
}

bool AdminAuthentication::isAuthenticated(const std::string&) const { return geteuid() == 0 || granted_; }

bool AdminAuthentication::fetchPassword(const std::string& commandPath, CheckHandler done) {
    if (check_ && check_->isRunning()) return false;
    check_ = std::make_unique<ChildProcess>(loop_);
    Log::format("Asking for administrator rights to run %s", commandPath.c_str());
    const std::vector<std::string> argv{kPkcheck, "--action-id", kActionId, "--process",
                                        std::to_string(getpid()), "--allow-user-interaction"};
    const int error = check_->start(argv, [this, done](const ChildProcess::Exit& exit) {
        const bool granted = exit.exited && exit.code == 0;
        if (granted) noteGranted();
        if (done) done(granted);
    });
    if (error != 0) Log::format("Cannot ask polkit for the right: %s cannot be started (%s)", kPkcheck, std::strerror(error));
    return error == 0;
}

bool AdminAuthentication::authenticate(const std::string& commandPath, CheckHandler done) {
    if (!isAuthenticated(commandPath)) return fetchPassword(commandPath, std::move(done));
    if (done) done(true);
    return true;
}

void AdminAuthentication::deauthenticate() {
    if (!granted_) return;
    granted_ = false;
    // Drops the kept authorisation of this session, so the right does not outlive its use.
    // Without a polkit daemon (a container, a server) there is nothing to revoke and nothing worth showing.
    ChildProcess::startDetachedQuiet({kPkcheck, "--revoke-temp"});
    if (auto* delegate = delegate_.get()) delegate->authenticationDidDeauthorize(*this);
}

void AdminAuthentication::noteGranted() {
    const bool wasGranted = granted_;
    granted_ = true;
    if (!wasGranted) {
        if (auto* delegate = delegate_.get()) delegate->authenticationDidAuthorize(*this);
    }
}

bool AdminAuthentication::executeCommand(const std::string& commandPath, const std::vector<std::string>& args,
                                         ExecutionHandler done) {
    if (command_ && command_->isRunning()) return false;
    std::vector<std::string> argv{runnerProgram(), commandPath};
    const auto passed = std::min(args.size(), kMaxArguments);
    argv.insert(argv.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(passed));

    command_ = std::make_unique<ChildProcess>(loop_);
    const int error = command_->start(argv, [this, done](const ChildProcess::Exit& exit) {
        finishExecution(exit, done);
    });
    if (error == 0) return true;
    Log::format("Error %d in AuthorizationExecuteWithPrivileges", error);
    if (auto* delegate = delegate_.get()) delegate->authenticationFailedExecute(*this);
    return false;
}

void AdminAuthentication::finishExecution(const ChildProcess::Exit& exit, const ExecutionHandler& done) {
    Execution result;
    if (!exit.exited) {
        result = {Execution::Outcome::Killed, exit.code};
    } else if (exit.code == kPkexecDismissed) {
        result = {Execution::Outcome::Dismissed, exit.code};
    } else if (exit.code == kPkexecNotAuthorised) {
        result = {Execution::Outcome::NotAuthorised, exit.code};
    } else {
        result = {Execution::Outcome::Ran, exit.code};
    }
    if (result.outcome == Execution::Outcome::Ran) {
        noteGranted();
        if (auto* delegate = delegate_.get()) delegate->authenticationDidExecute(*this);
    }
    if (done) done(result);
}

}  // namespace strido
