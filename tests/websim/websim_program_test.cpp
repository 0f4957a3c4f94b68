/*
 * Starts the web service simulator program as a child process with its standard output on a pipe,
 * reads the lines it prints first (its URL, and with HTTPS the path of the CA it made), and then
 * talks to it with httplib. RunningProgram spawns the child, readLine reads one printed line, and
 * terminate sends SIGTERM and reaps the child. The URL is known only after the first readLine, so
 * that call must come before any request. Each test ends by checking that SIGTERM gives a normal
 * exit with status 0.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The program with its standard output on a pipe.
class RunningProgram {
public:
    // WEBSIM_PROGRAM becomes argv[0]. If the pipe cannot be made, pid_ and out_ keep their zero
    // values, so readLine returns "" and the destructor does nothing.
    explicit RunningProgram(std::vector<std::string> args) {
        args.insert(args.begin(), WEBSIM_PROGRAM);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the write end becomes standard output and the read end is closed, so only
        // this process reads the pipe.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        // The argv pointers point into the strings in args, which lives until after posix_spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, WEBSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // Closing this process's copy of the write end lets fgets see end of file once the child
        // exits.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~RunningProgram() {
        // terminate resets pid_ to 0, so a child the test has already reaped is not signalled
        // again.
        if (pid_ != 0) terminate();
        if (out_ != nullptr) fclose(out_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::string readLine() {
        char line[512] = {};
        if (out_ == nullptr || fgets(line, sizeof line, out_) == nullptr) return {};
        std::string s(line);
        // For a line that is only "\r\n", find_last_not_of gives npos, and npos + 1 wraps to 0,
        // which leaves "".
        s.erase(s.find_last_not_of("\r\n") + 1);
        return s;
    }
    // Sends SIGTERM and returns the exit status, or -1 when it did not exit normally.
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool reaped = waitpid(pid_, &status, 0) == pid_;
        pid_ = 0;
        // A child killed by the SIGTERM itself is not WIFEXITED and gives -1, so a result of 0
        // means the program caught the signal and exited on its own.
        return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
};

TEST(WebSimProgram, PrintsItsUrlServesAccountsAndStopsOnSigterm) {
    // Port 0 lets the program choose its port. The login below succeeds only if everything after
    // the first colon of the account is kept as the password.
    RunningProgram program({"--port", "0", "--account", "a@example.com:pw:with:colons", "--tool-version", "9.0"});
    const std::string url = program.readLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

    httplib::Client client(url);
    auto login = client.Post("/ultima/aaa/login", R"({"username":"a@example.com","password":"pw:with:colons"})", "text/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    auto tool = client.Get("/app/checkPcClientVersion?version=1.0&lang=en_US");
    ASSERT_TRUE(tool);
    EXPECT_EQ(nlohmann::json::parse(tool->body).at("number"), "9.0");
    EXPECT_EQ(program.terminate(), 0);
}

TEST(WebSimProgram, HttpsWithoutCertificatesMakesItsOwnCaAndRemovesIt) {
    RunningProgram program({"--https", "--account", "a@example.com:pw"});
    const std::string url = program.readLine();
    // With --https and no certificate files, the second printed line is "ca=" followed by the path
    // of the CA.
    const std::string caLine = program.readLine();
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;
    ASSERT_EQ(caLine.rfind("ca=", 0), 0u) << caLine;
    const std::string ca = caLine.substr(3);

    // The port is the text after the last colon of the printed URL.
    httplib::SSLClient client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    client.set_ca_cert_path(ca.c_str());
    client.enable_server_certificate_verification(true);
    auto login = client.Post("/ultima/aaa/login", R"({"username":"a@example.com","password":"pw"})", "text/json");
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    EXPECT_EQ(login->status, 200);

    EXPECT_EQ(program.terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(ca));
}

}  // namespace
