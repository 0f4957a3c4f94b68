#include "settings/strido_run_setting_mgr.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace strido {
namespace {

// With no Secret Service to be had, the default store keeps the password sealed in the settings file and
// neither fails nor hangs. These run without the keyring sandbox, so nothing reaches the user's keyring.
class SessionBusFallback : public test::SettingsSandbox {
protected:
    SessionBusFallback() {
        env.unset("STRIDORUN_NO_KEYRING");
        env.set("XDG_RUNTIME_DIR", temp.path() + "/runtime");
    }

    void expectSealedInFile() {
        StridoRunSettingMgr settings;
        settings.setAccount("runner@example.com", "pw");
        EXPECT_EQ(settings.settingDict().count("nch41"), 1u);
        settings.saveSettingToFile();
        StridoRunSettingMgr reopened;
        EXPECT_EQ(reopened.getPassword(), "pw");
    }
};

TEST_F(SessionBusFallback, NoSessionBusKeepsThePasswordInTheFile) {
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    expectSealedInFile();
}

TEST_F(SessionBusFallback, UnreachableBusAddressKeepsThePasswordInTheFile) {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temp.path() + "/no-such-socket");
    expectSealedInFile();
}

TEST_F(SessionBusFallback, BusThatNeverAnswersIsGivenUpOn) {
    // A socket that accepts connections into its backlog but never speaks: the bus handshake must time out.
    const std::string socketPath = temp.path() + "/silent-bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);

    expectSealedInFile();
    ::close(listener);
}

}  // namespace
}  // namespace strido
