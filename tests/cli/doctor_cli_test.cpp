#include "cli_runner.h"
#include "private_session_bus.h"

#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/loopback_certificates.h"
#include "tools/websim/web_service_simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace strido {
namespace {

namespace fs = std::filesystem;

// `stridorun-cli doctor` run as a user runs it, on the watch and web service simulators, with each
// fault made real: the checks read this machine, not a stand-in.
class DoctorCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("stridorun-doctor-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* sub : {"data/stridorun", "run", "devices", "no-resources"}) fs::create_directories(root_ / sub);
        fs::permissions(root_ / "data/stridorun", fs::perms::owner_all);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // No session bus unless a test brings one: the keyring then is "absent", a note.
        env_ = {{"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_DATA_DIRS", (root_ / "no-shared-data").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"STRIDORUN_DEVICE_DIR", (root_ / "devices").string()},
                {"STRIDORUN_ALLOW_STANDIN_AGENT", "1"},
                {"STRIDORUN_NO_KEYRING", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()},
                {"LANGUAGE", "en"}};
        web_.start();
        writeSettings();
    }

    // Engineering mode points both servers at the web service simulator.
    void writeSettings() {
        fs::create_directories(root_ / "data/stridorun");
        fs::permissions(root_ / "data/stridorun", fs::perms::owner_all);
        std::ofstream(root_ / "data/stridorun/setting.plst")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>engineering</key><string>on</string>"
            << "<key>strido-url</key><string>" << web_.baseUrl() << "</string>"
            << "<key>run-url</key><string>" << web_.baseUrl() << "</string>"
            << "</dict></plist>\n";
    }

    void TearDown() override {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
        watch_.reset();
        web_.stop();
        ::umount2((root_ / "data").c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    WatchSimulator& plugWatch() {
        WatchSimulatorOptions options;
        options.deviceDirectory = (root_ / "devices").string();
        watch_ = std::make_unique<WatchSimulator>(options);
        watch_->start();
        watch_->plug();
        return *watch_;
    }

    CliResult doctor(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"doctor"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runCli(arguments, env_);
    }

    // The line a check printed, and the mend line after it ("" when none).
    static std::pair<std::string, std::string> lineOf(const std::string& out, const std::string& check) {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(" " + check + ": ") == std::string::npos) continue;
            std::string next;
            std::getline(lines, next);
            return {line, next.find("mend: ") != std::string::npos ? next : std::string()};
        }
        return {};
    }

    // Starts `program` (through a link of that name, which becomes the process's name) with the port open
    // as its standard input, and waits until it runs: the process holding the port is that program alone.
    void holdPort(const std::string& slavePath, const std::string& name) {
        const fs::path link = root_ / name;
        fs::create_symlink("/bin/sleep", link);
        holder_ = ::fork();
        if (holder_ == 0) {
            const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(1);
            ::execl(link.c_str(), name.c_str(), "1000", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        // The kernel keeps 15 bytes of the name.
        const std::string expected = name.substr(0, 15);
        for (int i = 0; i < 500; ++i) {
            std::ifstream comm("/proc/" + std::to_string(holder_) + "/comm");
            std::string seen;
            std::getline(comm, seen);
            if (seen == expected) return;
            ::usleep(10'000);
        }
        ADD_FAILURE() << "the holder did not start";
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
    WebServiceSimulator web_;
    std::unique_ptr<WatchSimulator> watch_;
    pid_t holder_ = -1;
};

TEST_F(DoctorCliTest, AllWellOnTheSimulatorsExitsZeroAndSaysOkForEachCheck) {
    plugWatch();
    const CliResult result = doctor();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const char* check : {"Watch port", "Access to the port", "Other programs on the port", "Download agent",
                              "Keyring", "Server (account server)", "Free space"}) {
        EXPECT_EQ(lineOf(result.out, check).first.rfind("ok ", 0), 0u) << check << "\n" << result.out;
    }
    EXPECT_NE(lineOf(result.out, "Server (account server)").first.find("the clock agrees"), std::string::npos)
        << result.out;

    const CliResult json = doctor({"--json"});
    EXPECT_EQ(json.exitCode, 0);
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_TRUE(report["healthy"].get<bool>());
    EXPECT_EQ(report["checks"][0]["check"], "Watch port");
    EXPECT_EQ(report["checks"][0]["status"], "ok");
}

// Faults this machine can have for real, each on its own: the check names it, the next line mends it,
// and the doctor exits with 1.
TEST_F(DoctorCliTest, EachRealFaultIsNamedWithItsMendAndFailsTheRun) {
    WatchSimulator& watch = plugWatch();
    const struct {
        const char* name;
        std::function<void()> make;
        const char* check;
        // Asked once the fault is made: a holder is named by its process number.
        std::function<std::string()> says;
        std::function<std::string()> mend;
    } rows[] = {
        {"no watch", [&] { watch.unplug(); }, "Watch port", [] { return "no watch found"; }, [] { return "plug the watch in"; }},
        {"another process holds the port",
         [&] { holdPort(watch.slavePath(), "minicom"); },
         "Other programs on the port", [&] { return "(process " + std::to_string(holder_) + ")"; },
         [&] { return "kill " + std::to_string(holder_); }},
        {"no download agent", [&] { env_["STRIDORUN_RESOURCE_DIR"] = (root_ / "no-resources").string(); },
         "Download agent", [] { return "not found"; }, [] { return "DlDa.bin (8208 bytes) into"; }},
        {"the stand-in where it is not allowed", [&] { env_.erase("STRIDORUN_ALLOW_STANDIN_AGENT"); },
         "Download agent", [] { return "stand-in, which a real watch cannot run"; }, [] { return "DlDa.bin"; }},
        {"a server whose Date is a day off", [&] { web_.setClockOffset(86400); }, "Server (account server)",
         [] { return "this computer's clock is 1 day behind the server's"; }, [] { return "timedatectl set-ntp true"; }},
        // Last: the server stays down.
        {"an unreachable server", [&] { web_.stop(); }, "Server (account server)", [] { return "cannot reach"; },
         [] { return "network connection"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto savedEnv = env_;
        row.make();
        const CliResult result = doctor();
        const auto [line, mend] = lineOf(result.out, row.check);
        EXPECT_EQ(line.rfind("PROBLEM ", 0), 0u) << result.out;
        EXPECT_NE(line.find(row.says()), std::string::npos) << result.out;
        EXPECT_NE(mend.find(row.mend()), std::string::npos) << result.out;
        EXPECT_EQ(result.exitCode, 1);
        // Put back for the next row.
        env_ = savedEnv;
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
            holder_ = -1;
        }
        if (!watch.isPlugged()) watch.plug();
        web_.setClockOffset(0);
    }
}

// A pseudo-terminal this user may not open: the doctor, run as nobody, says so and how to mend it.
TEST_F(DoctorCliTest, APortTheUserMayNotOpenIsNamedWithTheRuleOrGroupThatMendsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    // The device and data folders are the user's, as the program requires of them; the port is root's alone.
    for (const char* folder : {"devices", "data", "data/stridorun", "data/stridorun/setting.plst"}) {
        ASSERT_EQ(::chown((root_ / folder).c_str(), 65534, 65534), 0) << folder;
    }
    WatchSimulator& watch = plugWatch();
    // The simulator keeps the folders above the link private; nobody must reach the link.
    ::chmod(root_.c_str(), 0755);
    ::chmod(watch.slavePath().c_str(), 0600);
    const CliResult result = runCliAt("/usr/bin/setpriv",
                                      {"--reuid=65534", "--regid=65534", "--clear-groups", STRIDORUN_CLI_PATH, "doctor"},
                                      env_);
    const auto [line, mend] = lineOf(result.out, "Access to the port");
    EXPECT_EQ(line.rfind("PROBLEM ", 0), 0u) << result.out << result.err;
    EXPECT_NE(line.find("no permission to open " + watch.slavePath()), std::string::npos) << result.out;
    EXPECT_NE(mend.find("udevadm"), std::string::npos) << mend;
    EXPECT_EQ(result.exitCode, 1);

    // A job on the same port says the same in one line, with the window's words.
    const CliResult info = runCliAt("/usr/bin/setpriv",
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", STRIDORUN_CLI_PATH, "info"}, env_);
    EXPECT_EQ(info.exitCode, 4) << info.err;
    EXPECT_NE(info.err.find("No permission to open the watch's port " + watch.slavePath()), std::string::npos)
        << info.err;
    EXPECT_NE(info.err.find("stridorun-cli doctor"), std::string::npos) << info.err;
}

// No Secret Service on the session bus: the fallback is in use, said as a note that does not fail the run.
TEST_F(DoctorCliTest, NoSecretServiceIsANoteWithTheFallback) {
    test::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    plugWatch();
    env_.erase("STRIDORUN_NO_KEYRING");
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    const CliResult result = doctor();
    const auto [line, mend] = lineOf(result.out, "Keyring");
    EXPECT_EQ(line.rfind("note ", 0), 0u) << result.out;
    EXPECT_NE(line.find("no Secret Service answers"), std::string::npos) << result.out;
    EXPECT_NE(mend.find("gnome-keyring"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.out;
}

// A folder too full for a fetch and its backup: a 1 MiB file system over the data folder.
TEST_F(DoctorCliTest, AFullFolderIsNamed) {
    plugWatch();
    if (::mount("tmpfs", (root_ / "data").c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    writeSettings();
    const CliResult result = doctor();
    const auto [line, mend] = lineOf(result.out, "Free space");
    EXPECT_EQ(line.rfind("PROBLEM ", 0), 0u) << result.out;
    EXPECT_NE(line.find("Free space: only "), std::string::npos) << result.out;
    EXPECT_NE(line.find("a fetch and its backup need 24 MiB"), std::string::npos) << result.out;
    EXPECT_NE(mend.find("backups"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 1);
}

// Over https, a clock a day off makes the handshake fail: the doctor and a sign-in both say the clock is
// to blame, not the network.
TEST_F(DoctorCliTest, AHandshakeFailedByAClockADayOffIsSaidToBeTheClocks) {
    const auto certificates = LoopbackCertificates::create(root_.string());
    ASSERT_TRUE(certificates) << "openssl could not make the certificates";
    web_.stop();
    ASSERT_TRUE(web_.startHttps(certificates->certFile, certificates->keyFile));
    web_.addAccount("runner@example.com", "pw");
    writeSettings();
    plugWatch();
    // Without the test authority the certificate does not check out: as a clock a day behind makes a
    // valid one look not yet valid, while the server's Date says the day it is.
    web_.setClockOffset(86400);
    env_["CURL_CA_BUNDLE"] = "";
    env_["SSL_CERT_FILE"] = "";
    const CliResult result = doctor();
    const auto [line, mend] = lineOf(result.out, "Server (account server)");
    EXPECT_NE(line.find("TLS handshake with " + web_.baseUrl() + " failed: this computer's clock is 1 day behind"),
              std::string::npos)
        << result.out;
    EXPECT_NE(mend.find("timedatectl set-ntp true"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 1);

    const CliResult login = runCli({"login", "--account", "runner@example.com"}, env_, "pw\n");
    EXPECT_EQ(login.exitCode, 6) << login.err;
    EXPECT_NE(login.err.find("this computer's clock is 1 day behind the server's"), std::string::npos) << login.err;
    EXPECT_NE(login.err.find("stridorun-cli doctor"), std::string::npos) << login.err;
}

// Whatever a process calls itself reaches the terminal only through the sanitiser.
TEST_F(DoctorCliTest, AHoldersNameCannotDriveTheTerminal) {
    WatchSimulator& watch = plugWatch();
    holdPort(watch.slavePath(), "\x1b]0;pwned\x07");
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        const CliResult result = doctor(arguments);
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find('\x07'), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("?]0;pwned?"), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace strido
