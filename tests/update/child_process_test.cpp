/*
 * Tests ChildProcess, which starts a program and reports its end through a callback run by an
 * EventLoop, and relaunchCommand, which builds the argument list that waits and then runs a
 * program. runToEnd starts a child and turns the loop until the callback has filled the optional
 * or the time limit passes. It returns nothing when start fails. The tests cover normal exits
 * against signals, timers firing while a child runs, a failed start, bounded capture of standard
 * error, the blocking runQuietly, and a path full of shell syntax passing through the relaunch as
 * plain data.
 */
#include "update/child_process.h"
#include "update/relaunch_command.h"

#include "core/event_loop.h"
#include "temp_dir.h"
#include "update_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>

namespace strido {
namespace {

namespace fs = std::filesystem;

class ChildProcessTest : public ::testing::Test {
protected:
    // start returns 0 on success and an errno value otherwise (ENOENT below); child and exit are
    // locals that outlive runUntil, which the by-reference callback needs.
    std::optional<ChildProcess::Exit> runToEnd(const std::vector<std::string>& argv) {
        std::optional<ChildProcess::Exit> exit;
        ChildProcess child(loop_);
        if (child.start(argv, [&](const ChildProcess::Exit& e) { exit = e; }) != 0) return {};
        loop_.runUntil([&] { return exit.has_value(); }, 30.0);
        return exit;
    }

    EventLoop loop_;
    test::TempDir temp_{"strido-child"};
};

TEST_F(ChildProcessTest, ReportsTheExitStatusOrTheSignal) {
    const auto ok = runToEnd({"/bin/sh", "-c", "exit 0"});
    const auto failed = runToEnd({"/bin/sh", "-c", "exit 7"});
    // The shell signals its own pid ($$), so exited is false and code carries the signal number
    // rather than an exit status.
    const auto killed = runToEnd({"/bin/sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(ok && failed && killed);
    EXPECT_TRUE(ok->exited);
    EXPECT_EQ(ok->code, 0);
    EXPECT_TRUE(failed->exited);
    EXPECT_EQ(failed->code, 7);
    EXPECT_FALSE(killed->exited);
    EXPECT_EQ(killed->code, SIGTERM);
}

TEST_F(ChildProcessTest, TheLoopKeepsRunningWhileTheChildWorks) {
    std::optional<ChildProcess::Exit> exit;
    ChildProcess child(loop_);
    ASSERT_EQ(child.start({"/bin/sleep", "0.5"}, [&](const ChildProcess::Exit& e) { exit = e; }), 0);
    int ticks = 0;
    // tick reschedules itself every 0.05 while no exit is seen; the 0.5 sleep allows about ten
    // ticks, so at least five shows timers kept firing while the loop watched the child.
    std::function<void()> tick = [&] {
        ++ticks;
        if (!exit) loop_.schedule(0.05, tick);
    };
    loop_.schedule(0.05, tick);
    loop_.runUntil([&] { return exit.has_value(); }, 10.0);
    EXPECT_TRUE(exit.has_value());
    EXPECT_GE(ticks, 5);
}

TEST_F(ChildProcessTest, AProgramThatDoesNotExistIsNotStarted) {
    ChildProcess child(loop_);
    // An empty callback is acceptable because start fails before any callback could be needed, and
    // no child is left running.
    EXPECT_EQ(child.start({temp_.path() + "/missing"}, {}), ENOENT);
    EXPECT_FALSE(child.isRunning());
}

// What a child writes on standard error is kept up to the bound, and the pipe is drained as it goes,
// so a child that writes more than a pipe holds still ends.
TEST_F(ChildProcessTest, KeepsBoundedErrorsAndRunsWithoutTheTerminalWhenAsked) {
    std::optional<ChildProcess::Exit> exit;
    ChildProcess child(loop_);
    ChildProcess::Options options;
    options.keepErrors = true;
    // The script writes 200000 x's to standard error, more than a pipe holds; field 6 of
    // /proc/$$/stat is the session id, which must equal the shell's pid (else 3), and cat must
    // read nothing (else 4).
    options.withoutTerminal = true;
    // The session's leader is the child itself, and standard input is empty.
    const std::string script =
        "head -c 200000 /dev/zero | tr '\\0' x >&2; "
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] || exit 3; "
        "[ -z \"$(cat)\" ] || exit 4; exit 0";
    ASSERT_EQ(child.start({"/bin/sh", "-c", script}, [&](const ChildProcess::Exit& e) { exit = e; }, options), 0);
    loop_.runUntil([&] { return exit.has_value(); }, 30.0);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 0);
    // Only kMaxErrors bytes of the 200000 written are kept.
    EXPECT_EQ(exit->errors, std::string(ChildProcess::kMaxErrors, 'x'));
}

TEST_F(ChildProcessTest, RunsAQuickQueryToItsEnd) {
    // Returns the child's exit status, here 5, and -1 when the program cannot be started.
    EXPECT_EQ(ChildProcess::runQuietly({"/bin/sh", "-c", "echo noise; echo more >&2; exit 5"}), 5);
    EXPECT_EQ(ChildProcess::runQuietly({temp_.path() + "/missing"}), -1);
}

// The delay, printed as 3.000000, and the path reach the shell as $1 and $2 after the $0 name
// stridorun-relaunch, so neither is ever part of the script text.
TEST(RelaunchCommandTest, WaitsTheDelayWithSixDecimalsThenRunsTheProgram) {
    EXPECT_EQ(relaunchCommand(3.0f, "/opt/stridorun/StridoRun.app/bin/stridorun"),
              (std::vector<std::string>{"/bin/sh", "-c", "sleep \"$1\"; exec \"$2\"", "stridorun-relaunch", "3.000000",
                                        "/opt/stridorun/StridoRun.app/bin/stridorun"}));
}

// A path with quotes, a semicolon and a command substitution is a path and nothing else.
TEST_F(ChildProcessTest, TheRelaunchRunsAProgramWhosePathLooksLikeShellText) {
    // Spliced into shell text, this path's quote, semicolon and $(...) would run touch; the pwned
    // checks show the whole string stayed one path.
    const std::string folder = temp_.path() + "/a \"b\"; touch pwned; $(touch pwned2)";
    const std::string program = folder + "/stridorun";
    const std::string marker = temp_.path() + "/started";
    test::writeText(program, "#!/bin/sh\necho started > '" + marker + "'\n");
    chmod(program.c_str(), 0755);

    const auto exit = runToEnd(relaunchCommand(0.0f, program));
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 0);
    // The marker can only exist if the program at that path was run.
    EXPECT_EQ(test::readText(marker), "started\n");
    EXPECT_FALSE(fs::exists(temp_.path() + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

}  // namespace
}  // namespace strido
