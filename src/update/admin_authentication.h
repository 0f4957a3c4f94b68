#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "update/child_process.h"

namespace strido {

// Runs a command with administrator rights through polkit's pkexec. The administrator's dialog belongs
// to the desktop's polkit agent, so nothing here blocks: the command's end is reported on the main
// loop. pkexec runs without a terminal and with its own text agent turned off, so on a desktop with no
// agent it fails at once with its reason instead of waiting for a password typed where nobody looks.
// Commands are argument vectors, never shell texts. Nothing is kept between commands: polkit asks
// every time, and there is no right of ours to give up afterwards.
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
            NotAuthorised,  // polkit refused the right (pkexec 127, and pkexec says so)
            NotAsked,       // pkexec could not ask (no agent, no polkit): reason holds pkexec's words
            Killed,         // the command ended by a signal; exitCode is its number
        };
        Outcome outcome = Outcome::Ran;
        int exitCode = 0;
        std::string reason;  // pkexec's own first line of explanation, made printable
        std::string errors;  // everything written on standard error, made printable, for the log

        bool refused() const { return outcome == Outcome::Dismissed || outcome == Outcome::NotAuthorised; }
    };
    using ExecutionHandler = std::function<void(const Execution&)>;

    explicit AdminAuthentication(MainLoop& loop);
    AdminAuthentication(const AdminAuthentication&) = delete;
    AdminAuthentication& operator=(const AdminAuthentication&) = delete;

    // Runs the command through pkexec with at most kMaxArguments of the arguments (further ones are
    // dropped, the rest keep their order); pkexec asks for the right itself. True when started, and
    // then the outcome reaches `done` on the main loop; false (with a log line) when pkexec cannot be
    // started or a command is still running.
    bool executeCommand(const std::string& commandPath, const std::vector<std::string>& args,
                        ExecutionHandler done = {});

    // Reads pkexec's end: its status and what it wrote on standard error.
    static Execution executionOf(const ChildProcess::Exit& exit);

private:
    static std::string runnerProgram();

    MainLoop& loop_;
    std::unique_ptr<ChildProcess> command_;
};

}  // namespace strido
