// The real pkexec against a real polkit daemon, where the machine allows it (root, pkexec and polkitd
// installed, mount namespaces): the test makes a mount namespace of its own, so its system bus, its
// polkit rule and the program's polkit action replace the machine's for this process alone, and runs
// polkitd on it. Root is granted every right without a dialog, so the helper really runs under pkexec's
// cleared environment; "nobody", with no agent to ask, meets pkexec's two different 127s.
#include "signed_update_support.h"
#include "core/event_loop.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "update/admin_authentication.h"
#include "update/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace strido {
namespace {

namespace fs = std::filesystem;
using Outcome = AdminAuthentication::Execution::Outcome;

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The system bus, open to everyone: only this test's processes can reach it.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Polkit refuses the update action to "nobody" outright; every other question goes by the actions.
constexpr const char* kRule = R"(polkit.addRule(function(action, subject) {
    if (action.id == "org.stridorun.install-update" && subject.user == "nobody") return polkit.Result.NO;
});
)";

pid_t startDaemon(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

void stopDaemon(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::string bindMount(const std::string& from, const std::string& onto) {
    if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return "cannot mount " + from + " on " + onto + ": " + std::strerror(errno);
    }
    return {};
}

std::string policyText(const std::string& helper) {
    std::string text = test::readText(STRIDO_POLICY_TEMPLATE);
    const std::string placeholder = "@STRIDO_INSTALL_HELPER@";
    text.replace(text.find(placeholder), placeholder.size(), helper);
    return text;
}

class RealPkexecTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: polkitd and the mount namespace";
        for (const char* program : {kPkexec, kPolkitd, kDbusDaemon, kDbusSend, kSetpriv}) {
            if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        }
        if (!fs::is_directory("/run/dbus") || !fs::is_directory("/etc/polkit-1/rules.d")) {
            GTEST_SKIP() << "no /run/dbus or /etc/polkit-1/rules.d to stand in for";
        }
        // Mounts made from here on are this process's alone and end with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        }
        // "nobody" must reach the helper's path for pkexec to look it up.
        chmod(temp_.path().c_str(), 0755);
        prepareInstall();

        const std::string run = temp_.path() + "/run";
        const std::string rules = temp_.path() + "/rules";
        const std::string actions = temp_.path() + "/actions";
        fs::create_directories(run);
        fs::create_directories(rules);
        fs::copy("/usr/share/polkit-1/actions", actions);
        test::writeText(rules + "/10-stridorun-test.rules", kRule);
        test::writeText(actions + "/org.stridorun.install-update.policy", policyText(helper_));
        test::writeText(temp_.path() + "/bus.conf", kBusConfig);
        ASSERT_EQ(bindMount(run, "/run/dbus"), "");
        ASSERT_EQ(bindMount(rules, "/etc/polkit-1/rules.d"), "");
        ASSERT_EQ(bindMount(actions, "/usr/share/polkit-1/actions"), "");
        dbus_ = startDaemon({kDbusDaemon, "--config-file=" + temp_.path() + "/bus.conf", "--nofork"});
        ASSERT_GT(dbus_, 0);
        ASSERT_TRUE(waitFor([] { return fs::exists("/run/dbus/system_bus_socket"); })) << "the bus did not start";
        polkitd_ = startDaemon({kPolkitd, "--no-debug"});
        ASSERT_GT(polkitd_, 0);
        ASSERT_TRUE(waitFor([] {
            return ChildProcess::runQuietly({kDbusSend, "--system", "--print-reply", "--dest=org.freedesktop.PolicyKit1",
                                             "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Peer.Ping"}) == 0;
        })) << "polkitd did not take its name";
    }

    // The stand-in folders go with the test, so they are taken off the machine's paths first.
    void TearDown() override {
        stopDaemon(polkitd_);
        stopDaemon(dbus_);
        for (const char* path : {"/usr/share/polkit-1/actions", "/etc/polkit-1/rules.d", "/run/dbus"}) {
            umount2(path, MNT_DETACH);
        }
    }

    // An installed program with its helper, and a signed newer one unpacked beside it.
    void prepareInstall() {
        installed_ = temp_.path() + "/prefix/StridoRun.app";
        helper_ = installed_ + "/bin/stridorun-install-update";
        test::writeText(installed_ + "/bin/stridorun", "old program");
        fs::copy_file(STRIDO_INSTALL_HELPER, helper_);
        chmod(helper_.c_str(), 0755);
        unpacked_ = temp_.path() + "/unpacked";
        test::makeNewProgram(unpacked_);
        chmod(unpacked_.c_str(), 0700);
        test::signProgram(unpacked_, "9.9.9", test::buildKey());
    }

    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition()) return true;
            usleep(50 * 1000);
        }
        return false;
    }

    std::optional<AdminAuthentication::Execution> run(const std::string& command, const std::vector<std::string>& args) {
        EventLoop loop;
        AdminAuthentication runner(loop);
        std::optional<AdminAuthentication::Execution> result;
        if (!runner.executeCommand(command, args, [&](const auto& execution) { result = execution; })) return {};
        loop.runUntil([&] { return result.has_value(); }, 30.0);
        return result;
    }

    // pkexec started as "nobody", which no polkit agent serves.
    void runAsNobody() {
        const std::string wrapper = temp_.path() + "/pkexec-as-nobody";
        test::writeText(wrapper, std::string("#!/bin/sh\nexec ") + kSetpriv +
                                     " --reuid=65534 --regid=65534 --clear-groups " + kPkexec + " \"$@\"\n");
        chmod(wrapper.c_str(), 0755);
        env_.set(AdminAuthentication::kRunnerVariable, wrapper);
    }

    test::TempDir temp_{"strido-pkexec"};
    test::ScopedEnv env_{AdminAuthentication::kRunnerVariable, ""};
    std::string installed_;
    std::string helper_;
    std::string unpacked_;
    pid_t dbus_ = 0;
    pid_t polkitd_ = 0;
};

// pkexec takes --disable-internal-agent and no terminal, clears the environment but for PKEXEC_UID,
// and the helper still finds its own folder and the user's update and installs it.
TEST_F(RealPkexecTest, RootIsGrantedAndTheHelperInstallsUnderPkexec) {
    const auto result = run(helper_, {unpacked_});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::Ran) << result->errors;
    EXPECT_EQ(result->exitCode, 0) << result->errors;
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "#!/bin/sh\necho new\n");
}

// The policy file is found by the helper's path: the rule refusing that action refuses the helper.
TEST_F(RealPkexecTest, ARefusedRightIsRefused) {
    runAsNobody();
    const auto result = run(helper_, {unpacked_});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::NotAuthorised) << result->errors;
    EXPECT_EQ(result->exitCode, 127);
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "old program");
}

// Any other command is pkexec's general action, which needs an administrator: with nobody to ask,
// pkexec fails at once, and that 127 is no refusal.
TEST_F(RealPkexecTest, WithoutAnAgentPkexecSaysSoAtOnce) {
    runAsNobody();
    const auto result = run("/usr/bin/id", {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::NotAsked) << result->errors;
    EXPECT_EQ(result->exitCode, 127);
    EXPECT_EQ(result->reason, "Error executing command as another user: No authentication agent found.");
}

}  // namespace
}  // namespace strido
