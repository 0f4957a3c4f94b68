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

class RecordingAuthDelegate : public AdminAuthenticationDelegate {
public:
    void authenticationDidAuthorize(AdminAuthentication&) override { calls.push_back("authorize"); }
    void authenticationDidDeauthorize(AdminAuthentication&) override { calls.push_back("deauthorize"); }
    void authenticationDidExecute(AdminAuthentication&) override { calls.push_back("execute"); }
    void authenticationFailedExecute(AdminAuthentication&) override { calls.push_back("failed"); }
    std::vector<std::string> calls;
};

class AdminAuthenticationTest : public ::testing::Test {
protected:
    AdminAuthenticationTest() : env_(AdminAuthentication::kRunnerVariable, test::kStandInPkexec) {
        env_.set(test::kStandInRecord, record());
        runner_.setDelegate(&delegate_);
    }

    std::string record() const { return temp_.path() + "/runner-args"; }

    std::optional<AdminAuthentication::Execution> run(const std::string& command, const std::vector<std::string>& args) {
        std::optional<AdminAuthentication::Execution> result;
        if (!runner_.executeCommand(command, args, [&](const auto& execution) { result = execution; })) return {};
        loop_.runUntil([&] { return result.has_value(); }, 30.0);
        return result;
    }

    test::TempDir temp_{"strido-admin"};
    test::ScopedEnv env_;
    EventLoop loop_;
    RecordingAuthDelegate delegate_;
    AdminAuthentication runner_{loop_};
};

struct AnswerCase {
    const char* name;
    const char* answer;     // what the stand-in does in place of the dialog
    const char* command;
    Outcome outcome;
    int exitCode;
    std::vector<std::string> calls;
};

class AdminAnswerTest : public AdminAuthenticationTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AdminAnswerTest, TurnsTheRunnersStatusIntoTheOutcome) {
    const auto& row = GetParam();
    env_.set(test::kStandInAnswer, row.answer);
    const auto result = run(row.command, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, row.outcome);
    EXPECT_EQ(result->exitCode, row.exitCode);
    EXPECT_EQ(delegate_.calls, row.calls);
    const bool granted = row.outcome == Outcome::Ran;
    EXPECT_EQ(runner_.isAuthenticated(row.command), granted || geteuid() == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdminAnswerTest,
    ::testing::Values(
        AnswerCase{"rights_granted", "", "/bin/true", Outcome::Ran, 0, {"authorize", "execute"}},
        AnswerCase{"granted_command_fails", "", "/bin/false", Outcome::Ran, 1, {"authorize", "execute"}},
        AnswerCase{"dialog_dismissed", "dismiss", "/bin/true", Outcome::Dismissed, 126, {}},
        AnswerCase{"not_authorised", "refuse", "/bin/true", Outcome::NotAuthorised, 127, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdminAuthenticationTest, PassesAtMostNineteenArgumentsInOrder) {
    std::vector<std::string> args;
    for (int i = 1; i <= 22; ++i) args.push_back("arg" + std::to_string(i) + (i == 3 ? " with space; $(x)" : ""));
    const auto result = run("/bin/true", args);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::Ran);

    std::vector<std::string> expected{"/bin/true"};
    expected.insert(expected.end(), args.begin(), args.begin() + 19);
    EXPECT_EQ(test::readLines(record()), expected);
}

TEST_F(AdminAuthenticationTest, ARunnerThatCannotStartIsLoggedAndToldOnce) {
    env_.set(AdminAuthentication::kRunnerVariable, temp_.path() + "/no-such-pkexec");
    test::LogCapture log;
    bool called = false;
    EXPECT_FALSE(runner_.executeCommand("/bin/true", {}, [&](const auto&) { called = true; }));
    loop_.runFor(0.2);
    EXPECT_FALSE(called);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"failed"}));
    EXPECT_TRUE(log.contains("Error 2 in AuthorizationExecuteWithPrivileges"));
}

TEST_F(AdminAuthenticationTest, OneCommandAtATime) {
    EXPECT_TRUE(runner_.executeCommand("/bin/sleep", {"0.3"}));
    EXPECT_FALSE(runner_.executeCommand("/bin/true", {}));
    loop_.runUntil([&] { return delegate_.calls.size() == 2; }, 10.0);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"authorize", "execute"}));
}

TEST_F(AdminAuthenticationTest, DeauthenticateGivesUpOnlyAGrantedRight) {
    runner_.deauthenticate();
    EXPECT_TRUE(delegate_.calls.empty());

    ASSERT_TRUE(run("/bin/true", {}).has_value());
    delegate_.calls.clear();
    runner_.deauthenticate();
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"deauthorize"}));
    runner_.deauthenticate();
    EXPECT_EQ(delegate_.calls.size(), 1u);
}

TEST_F(AdminAuthenticationTest, AuthenticateAnswersAtOnceWhenTheRightIsHeld) {
    ASSERT_TRUE(run("/bin/true", {}).has_value());
    std::optional<bool> granted;
    EXPECT_TRUE(runner_.authenticate("/bin/true", [&](bool yes) { granted = yes; }));
    ASSERT_TRUE(granted.has_value());
    EXPECT_TRUE(*granted);
}

}  // namespace
}  // namespace strido
