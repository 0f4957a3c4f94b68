/*
 * Runs the built watchsim program as a child process and reads the two paths it prints. It talks
 * to the watch through the printed link path, then ends the program with SIGTERM. The test checks
 * the exit status, that the link is gone, and what the program's state file records afterwards.
 */
#include "watch_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace strido::test {
namespace {

// The program as a demo or a script runs it: paths on standard output, SIGTERM to end it.
TEST(WatchsimProgramTest, PrintsPathsServesAndUnplugsOnSigterm) {
    char pattern[] = "/tmp/watchsim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string stateFile = folder + "/state.json";

    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the write end of the pipe. The read end is closed in the
    // child, and standard input reads /dev/null.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string deviceDir = folder + "/devices";
    std::vector<std::string> args{WATCHSIM_PROGRAM, "--device-dir", deviceDir, "--fields", "7", "--model", "KA31",
                                  "--state-file", stateFile};
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers, so each string lends its own buffer; args must
    // outlive the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, WATCHSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);

    // The parent's copy of the write end was closed just before this, so the stream ends when the
    // child's output does.
    FILE* lines = ::fdopen(output[0], "r");
    char slave[512] = {}, link[512] = {};
    ASSERT_NE(std::fgets(slave, sizeof slave, lines), nullptr);
    ASSERT_NE(std::fgets(link, sizeof link, lines), nullptr);
    // fgets keeps the newline, and dropping the last character leaves the bare path.
    const std::string slavePath = std::string(slave).substr(0, std::strlen(slave) - 1);
    const std::string linkPath = std::string(link).substr(0, std::strlen(link) - 1);
    EXPECT_EQ(linkPath, deviceDir + "/SLAB_USBtoUART");
    // The first line is the device path, and the second is a symlink to it inside the device
    // folder.
    EXPECT_EQ(std::filesystem::read_symlink(linkPath).string(), slavePath);

    {
        // The client is closed at the end of this block, before SIGTERM is sent.
        WatchClient client(linkPath);
        EXPECT_EQ(client.exchangeLine("$PTSI510,0*36\r\n"), sentence("PTSI510,1,+08:00,1.00.18,1.00.05,0,KA31"));
        client.send("$PTSI998,0,6955b900,120*5d\r\n");
        // The clock sentence gets no answer; a second query shows the first was handled.
        EXPECT_EQ(client.exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    // The child must exit by itself with status 0 on SIGTERM, and by then it must have removed the
    // link.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(lines);
    EXPECT_FALSE(std::filesystem::is_symlink(linkPath));

    std::ifstream in(stateFile);
    const auto state = nlohmann::json::parse(in);
    // The state must record the clock set by the clock sentence above, with no run index written
    // and no blocks served.
    EXPECT_EQ(state.at("clockSet"), true);
    EXPECT_EQ(state.at("clockSeconds"), 1767225600u);
    EXPECT_EQ(state.at("runIndexWritten"), false);
    EXPECT_EQ(state.at("blocksServed"), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace strido::test
