#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/delegate_ref.h"
#include "core/main_loop.h"
#include "update/admin_authentication_delegate.h"
#include "update/child_process.h"

namespace strido {

// Runs a command with administrator rights through polkit's pkexec. The administrator's dialog belongs
// to pkexec's own process, so nothing here blocks: the command's end is reported on the main loop.
// Commands are argument vectors, never shell texts.
class AdminAuthentication {
public:
    // The polkit action of the program's one privileged command, the update installer.
    static constexpr const char* kActionId = "org.stridorun.install-update";
    // Names a program to use in place of pkexec. Only tests set it: their stand-in runs the command
    // as the current user or answers as a dismissed or refused dialog would.
    static constexpr const char* kRunnerVariable = "STRIDORUN_PKEXEC";
    static constexpr std::size_t kMaxArguments = 19;

    struct Execution {
        enum class Outcome {
            Ran,            // rights granted and the command ran; exitCode is its status
            Dismissed,      // the administrator dialog was dismissed (pkexec 126)
            NotAuthorised,  // the right was refused (pkexec 127)
            Killed,         // the command ended by a signal; exitCode is its number
        };
        Outcome outcome = Outcome::Ran;
        int exitCode = 0;

        bool refused() const { return outcome == Outcome::Dismissed || outcome == Outcome::NotAuthorised; }
    };
    using ExecutionHandler = std::function<void(const Execution&)>;
    using CheckHandler = std::function<void(bool granted)>;

    explicit AdminAuthentication(MainLoop& loop);
    // Gives up a granted right, as deauthenticate does.
    ~AdminAuthentication();
    AdminAuthentication(const AdminAuthentication&) = delete;
    AdminAuthentication& operator=(const AdminAuthentication&) = delete;

    // The process-wide runner, made on the first call with that call's loop.
    static AdminAuthentication& sharedInstance(MainLoop& loop);

    // Whether the right to run the command is held without asking anyone: always for root, otherwise
    // once this runner has seen it granted and not given up. polkit may still ask again when its own
    // keep time has run out; that costs a dialog, never a wrong result.
    bool isAuthenticated(const std::string& commandPath) const;
    // Asks polkit for the right, letting it show the administrator dialog. The answer comes to `done`
    // on the main loop; a grant is also told to the delegate. False when the question cannot be asked.
    bool fetchPassword(const std::string& commandPath, CheckHandler done);
    // fetchPassword unless the right is already held, in which case `done` hears yes at once.
    bool authenticate(const std::string& commandPath, CheckHandler done);
    // Gives up a granted right: polkit forgets the kept authorisation and the delegate is told.
    void deauthenticate();

    // Runs the command through pkexec with at most kMaxArguments of the arguments (further ones are
    // dropped, the rest keep their order). pkexec asks for the right itself when it is not held, so
    // there is one dialog at most. True when started, and then the outcome reaches `done` on the main
    // loop; false (with a log line and authenticationFailedExecute) when pkexec cannot be started.
    bool executeCommand(const std::string& commandPath, const std::vector<std::string>& args,
                        ExecutionHandler done = {});

    void setDelegate(AdminAuthenticationDelegate* delegate) { delegate_.reset(delegate); }

private:
    static std::string runnerProgram();
    void noteGranted();
    void finishExecution(const ChildProcess::Exit& exit, const ExecutionHandler& done);

    MainLoop& loop_;
    bool granted_ = false;
    std::unique_ptr<ChildProcess> command_;
    std::unique_ptr<ChildProcess> check_;
    DelegateRef<AdminAuthenticationDelegate> delegate_;
};

}  // namespace strido
