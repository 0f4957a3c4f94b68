/*
 * Tests AdminAuthentication, which runs a command with administrator rights through the runner
 * program named by the AdminAuthentication::kRunnerVariable environment variable and hands back an
 * Execution with outcome, exit code, reason and error text through a callback on an EventLoop. The
 * fixture points that variable at test::kStandInPkexec and gives it a file under a temporary
 * folder to record its arguments in, so each test can check what the runner was given. The tests
 * cover how exit status and words map to an outcome, the arguments passed, how the error text is
 * cleaned, a runner that cannot start, and refusing a second command while one runs.
 */
#include "update/admin_authentication.h"

#include "core/event_loop.h"
#include "log_capture.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "update_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace strido {
namespace {

using Outcome = AdminAuthentication::Execution::Outcome;

class AdminAuthenticationTest : public ::testing::Test {
protected:
    // The constructor body calls record(), which reads temp_, so temp_ must be declared before
    // env_; declaration order is the order members are built in.
    AdminAuthenticationTest() : env_(AdminAuthentication::kRunnerVariable, test::kStandInPkexec) {
        env_.set(test::kStandInRecord, record());
    }

    std::string record() const { return temp_.path() + "/runner-args"; }

    // Returns nullopt when executeCommand refuses to start. Otherwise it turns loop_ until the
    // callback fills result or 30 seconds pass, so nullopt can also mean no answer came in time.
    std::optional<AdminAuthentication::Execution> run(const std::string& command, const std::vector<std::string>& args) {
        std::optional<AdminAuthentication::Execution> result;
        if (!runner_.executeCommand(command, args, [&](const auto& execution) { result = execution; })) return {};
        loop_.runUntil([&] { return result.has_value(); }, 30.0);
        return result;
    }

    test::TempDir temp_{"strido-admin"};
    test::ScopedEnv env_;
    EventLoop loop_;
    // runner_ keeps a reference to loop_, so it is declared after loop_ and destroyed before it.
    AdminAuthentication runner_{loop_};
};

struct AnswerCase {
    const char* name;
    const char* answer;  // what the stand-in does in place of the dialog
    const char* command;
    Outcome outcome;
    int exitCode;
    const char* reason;  // pkexec's words, shown when it could not ask
};

// Each AnswerCase row tells the runner through test::kStandInAnswer how to answer, then checks the
// Execution it produced.
class AdminAnswerTest : public AdminAuthenticationTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AdminAnswerTest, TurnsTheRunnersStatusAndWordsIntoTheOutcome) {
    const auto& row = GetParam();
    env_.set(test::kStandInAnswer, row.answer);
    const auto result = run(row.command, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, row.outcome) << result->errors;
    EXPECT_EQ(result->exitCode, row.exitCode);
    EXPECT_EQ(result->reason, row.reason);
    // refused() is true only for Dismissed and NotAuthorised; NotAsked and a failing Ran are not
    // refusals.
    EXPECT_EQ(result->refused(), row.outcome == Outcome::Dismissed || row.outcome == Outcome::NotAuthorised);
}

// Exit status alone does not pick the outcome: not_authorised and no_agent_to_ask both end with
// 127 and differ only in the runner's words, while a command that fails under granted rights stays
// Ran with its own status 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdminAnswerTest,
    ::testing::Values(
        AnswerCase{"rights_granted", "", "/bin/true", Outcome::Ran, 0, ""},
        AnswerCase{"granted_command_fails", "", "/bin/false", Outcome::Ran, 1, ""},
        AnswerCase{"dialog_dismissed", "dismiss", "/bin/true", Outcome::Dismissed, 126, ""},
        AnswerCase{"not_authorised", "refuse", "/bin/true", Outcome::NotAuthorised, 127,
                   "Error executing command as another user: Not authorized"},
        // 127 is also pkexec's status when it could not ask anyone: that is no refusal, and its reason shows.
        AnswerCase{"no_agent_to_ask", "noagent", "/bin/true", Outcome::NotAsked, 127,
                   "Error executing command as another user: No authentication agent found."}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-in, like pkexec, fails when the text agent is left on or a terminal is at hand.
TEST_F(AdminAuthenticationTest, RunsPkexecWithoutItsTextAgentOrATerminalAndAtMostNineteenArguments) {
    std::vector<std::string> args;
    // Twenty-two arguments go in, and the third carries a space, a semicolon and $(x), so any
    // shell splitting or expansion would change the recorded lines.
    for (int i = 1; i <= 22; ++i) args.push_back("arg" + std::to_string(i) + (i == 3 ? " with space; $(x)" : ""));
    const auto result = run("/bin/true", args);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::Ran) << result->errors;
    EXPECT_EQ(result->exitCode, 0) << result->errors;

    std::vector<std::string> expected{"--disable-internal-agent", "/bin/true"};
    // The record holds the flag, the command, then only arguments 1 to 19 exactly as given;
    // arguments 20 to 22 are dropped.
    expected.insert(expected.end(), args.begin(), args.begin() + 19);
    EXPECT_EQ(test::readLines(record()), expected);
}

TEST_F(AdminAuthenticationTest, KeepsTheCommandsErrorsPrintable) {
    const auto result = run("/bin/sh", {"-c", "printf 'first\\n\\033]0;title\\a\\n' >&2; exit 3"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 3);
    // The stderr lines "first", the escape sequence and a trailing empty line are joined with " /
    // "; the ESC and BEL bytes each become "?" and the trailing newline leaves nothing behind.
    EXPECT_EQ(result->errors, "first / ?]0;title?");
}

TEST_F(AdminAuthenticationTest, ARunnerThatCannotStartIsLoggedAndNotReported) {
    // A runner path that does not exist makes executeCommand return false; 0.2 seconds of loop
    // then show that the callback never fires and only the log tells of the failure.
    env_.set(AdminAuthentication::kRunnerVariable, temp_.path() + "/no-such-pkexec");
    test::LogCapture log;
    bool called = false;
    EXPECT_FALSE(runner_.executeCommand("/bin/true", {}, [&](const auto&) { called = true; }));
    loop_.runFor(0.2);
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.contains("Error 2 in AuthorizationExecuteWithPrivileges"));
}

TEST_F(AdminAuthenticationTest, OneCommandAtATime) {
    int ended = 0;
    EXPECT_TRUE(runner_.executeCommand("/bin/sleep", {"0.3"}, [&](const auto&) { ++ended; }));
    // While the 0.3 second sleep still runs, a second command is turned away with false, and its
    // callback must never run.
    EXPECT_FALSE(runner_.executeCommand("/bin/true", {}, [&](const auto&) { ++ended; }));
    loop_.runUntil([&] { return ended == 1; }, 10.0);
    // The extra 0.2 seconds after the first end give a wrongly queued second command time to end
    // and bump the count.
    loop_.runFor(0.2);
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace strido
