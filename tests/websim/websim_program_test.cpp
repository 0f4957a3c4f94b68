#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

// Runs the program with its standard output on a pipe; reads the first line (the base URL).
TEST(WebSimProgram, PrintsItsUrlServesAccountsAndStopsOnSigterm) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {WEBSIM_PROGRAM, "--port", "0", "--account", "a@example.com:pw:with:colons",
                                     "--tool-version", "9.0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, WEBSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    std::string url(line);
    url.erase(url.find_last_not_of("\r\n") + 1);
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

    httplib::Client client(url);
    auto login = client.Post("/ultima/aaa/login", R"({"username":"a@example.com","password":"pw:with:colons"})", "text/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    auto tool = client.Get("/app/checkPcClientVersion?version=1.0&lang=en_US");
    ASSERT_TRUE(tool);
    EXPECT_EQ(nlohmann::json::parse(tool->body).at("number"), "9.0");

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fclose(out);
}

}  // namespace
