/*
 * Runs the settings manager against a real Secret Service keyring. A saved password goes to the
 * keyring rather than the settings file. A password sealed in the file earlier is still read, then
 * moved to the keyring at the next save. The asynchronous calls answer through a virtual-clock
 * loop. Every test is skipped unless STRIDORUN_KEYRING_SANDBOX is exactly 1, and
 * STRIDORUN_NO_KEYRING is cleared so the keyring path is taken.
 */
#include "core/virtual_clock_loop.h"
#include "settings/secret_service_vault.h"
#include "settings/setting_file.h"
#include "settings/strido_run_setting_mgr.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

// Runs only inside the private session that run_with_keyring.sh starts with a fresh gnome-keyring, so the
// user's own keyring is never written.
class SecretServiceKeyring : public test::SettingsSandbox {
protected:
    void SetUp() override {
        // An unset variable counts as empty. Any value other than 1 means no daemon could be had,
        // and the given reason, if any, is shown in the skip message.
        const std::string sandbox = std::getenv("STRIDORUN_KEYRING_SANDBOX") ? std::getenv("STRIDORUN_KEYRING_SANDBOX") : "";
        if (sandbox.empty()) GTEST_SKIP() << "needs the private keyring session of run_with_keyring.sh";
        if (sandbox != "1") {
            const char* reason = std::getenv("STRIDORUN_KEYRING_SKIP_REASON");
            GTEST_SKIP() << (reason ? reason : "no keyring daemon");
        }
        env.unset("STRIDORUN_NO_KEYRING");
    }
    std::map<std::string, std::string> saved() const {
        // A missing or unreadable file reads as an empty map, so the count checks still work.
        return SettingFile::load(settingsPath()).value_or(std::map<std::string, std::string>{});
    }
};

TEST_F(SecretServiceKeyring, PasswordGoesToTheKeyringNotTheFile) {
    {
        // The manager lives in its own block so it is destroyed before the file is read back.
        StridoRunSettingMgr settings;
        settings.setAccount("keyring-runner@example.com", "in the keyring");
        settings.saveSettingToFile();
    }
    EXPECT_EQ(saved().at("account"), "keyring-runner@example.com");
    // nch41 is the key that holds a sealed password in the file. Its absence shows the keyring
    // took the password.
    EXPECT_EQ(saved().count("nch41"), 0u);

    SecretServiceVault vault;
    EXPECT_EQ(vault.lookupPassword("keyring-runner@example.com"), "in the keyring");
    EXPECT_EQ(vault.lookupPassword("somebody-else@example.com"), std::nullopt);

    StridoRunSettingMgr reopened;
    EXPECT_EQ(reopened.getPassword(), "in the keyring");
}

TEST_F(SecretServiceKeyring, SealedPasswordFromBeforeIsReadThenMovedAtTheNextLogin) {
    {
        test::ScopedEnv fileOnly;
        // Setting STRIDORUN_NO_KEYRING=1 for this block only forces the file path, giving a sealed
        // entry like an older save would.
        fileOnly.set("STRIDORUN_NO_KEYRING", "1");
        StridoRunSettingMgr settings;
        settings.setAccount("sealed-runner@example.com", "sealed");
        settings.saveSettingToFile();
    }
    ASSERT_EQ(saved().count("nch41"), 1u) << "STRIDORUN_NO_KEYRING=1 keeps the file path";
    {
        StridoRunSettingMgr settings;
        EXPECT_EQ(settings.getPassword(), "sealed");
        settings.setAccount("sealed-runner@example.com", "moved");
        settings.saveSettingToFile();
    }
    // Saving with the keyring available drops the sealed entry and stores the new password in the
    // keyring.
    EXPECT_EQ(saved().count("nch41"), 0u);
    EXPECT_EQ(SecretServiceVault().lookupPassword("sealed-runner@example.com"), "moved");
}

// The window's way: the keyring is asked on a thread of its own and answers through the loop.
TEST_F(SecretServiceKeyring, TheWindowsCallsReachTheKeyringAndAnswerThroughTheLoop) {
    VirtualClockLoop loop;
    {
        StridoRunSettingMgr settings;
        bool dealtWith = false;
        settings.keepAccount(loop, "async-runner@example.com", "kept off the loop", [&] { dealtWith = true; });
        settings.saveSettingToFile();
        // Drives the loop until the completion callback has fired, within the 30.0 limit.
        ASSERT_TRUE(loop.runUntil([&] { return dealtWith; }, 30.0));
    }
    EXPECT_EQ(saved().count("nch41"), 0u);

    StridoRunSettingMgr reopened;
    // The outer optional records whether any answer came, and the inner one whether a password was
    // found.
    std::optional<std::optional<std::string>> answer;
    reopened.askPassword(loop, [&](std::optional<std::string> password) { answer = password; });
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 30.0));
    EXPECT_EQ(*answer, "kept off the loop");
}

}  // namespace
}  // namespace strido
