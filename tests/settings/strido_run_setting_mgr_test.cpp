/*
 * Tests the settings manager. It covers defaults on a fresh install, the engineering switches and
 * server overrides read from the settings file, and the China server choice. It covers the key
 * derived from the account and the AES sealing of the password under nch41, the loading of
 * unusable and binary files, running without an application folder, the interface language, and
 * handing passwords to a PasswordVault. The fixture writes the settings file directly to set up
 * each case. MemoryVault answers at once or refuses. SlowVault blocks every call until the test
 * lets it through, so the asynchronous askPassword and keepAccount paths can be watched through a
 * VirtualClockLoop.
 */
#include "settings/strido_run_setting_mgr.h"

#include "lang/tarnic_language.h"
#include "core/virtual_clock_loop.h"
#include "settings/aes_cipher.h"
#include "settings/setting_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace strido {
namespace {

using Dict = std::map<std::string, std::string>;

class SettingMgr : public test::SettingsSandbox {
protected:
    // Creates the application folder first, because save fails when the parent folder is missing.
    void writeSettings(const Dict& dict) {
        std::filesystem::create_directories(appFolder());
        ASSERT_TRUE(SettingFile::save(settingsPath(), dict));
    }
    // An absent or unreadable file reads as an empty map.
    Dict savedSettings() const { return SettingFile::load(settingsPath()).value_or(Dict{}); }
};

// rfind starting at position 0 can only match at the start.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first so the start position for compare cannot underflow.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Host of an address: between "://" and the next '/', '#' or end.
std::string hostOf(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return {};
    const std::size_t end = url.find_first_of("/#", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

TEST_F(SettingMgr, FreshInstallHasDefaultsAndWritesNothing) {
    StridoRunSettingMgr settings;
    EXPECT_EQ(settings.getSettginFileName(), settingsPath());
    EXPECT_FALSE(settings.isEngineeringMode());
    EXPECT_FALSE(settings.isChinaVerServer());
    EXPECT_EQ(settings.getAccount(), std::nullopt);
    EXPECT_EQ(settings.getPassword(), std::nullopt);
    EXPECT_TRUE(settings.toFetchBin());
    EXPECT_FALSE(settings.directUpdateFW());
    EXPECT_EQ(settings.getUpgradeFirmwareModel(), std::nullopt);
    EXPECT_TRUE(settings.pwdkey().empty());
    // By default only isChinaVer is present, set to false.
    EXPECT_EQ(settings.settingDict(), (Dict{{"isChinaVer", "false"}}));
    EXPECT_EQ(settings.toolVersion(), EXPECTED_TOOL_VERSION);
    EXPECT_EQ(settings.currentAppLang(), "en");
    // Reading the defaults never creates the file.
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

// Every default server is reached over TLS: the run servers carry the session cookie and the tool update.
TEST_F(SettingMgr, DefaultServersAreHttpsAndStayOnExampleHosts) {
    StridoRunSettingMgr settings;
    EXPECT_TRUE(endsWith(settings.zaduUrl(), "/index.php"));
    EXPECT_TRUE(endsWith(settings.toolDownloadUrl(), "#tool"));
    EXPECT_NE(settings.stridoUrl(), settings.stridoChinaUrl());
    EXPECT_NE(settings.runUrl(), settings.runChinaUrl());
    // Every default address, the China ones included, uses https and a host ending in .example.
    for (const auto* url : {&settings.zaduUrl(), &settings.stridoUrl(), &settings.runUrl(), &settings.toolDownloadUrl(),
                            &settings.stridoChinaUrl(), &settings.runChinaUrl()}) {
        EXPECT_TRUE(startsWith(*url, "https://")) << *url;
        EXPECT_TRUE(endsWith(hostOf(*url), ".example")) << *url;
    }
}

TEST_F(SettingMgr, EngineeringSwitchesAreExactAndOnlyCountInEngineeringMode) {
    const struct {
        const char* name;
        Dict dict;
        bool engineering;
        bool fetchBin;
        bool directUpdate;
    } cases[] = {
        {"nothing set", {}, false, true, false},
        {"engineering on", {{"engineering", "on"}}, true, true, false},
        {"engineering On is not on", {{"engineering", "On"}}, false, true, false},
        {"fetch-bin off without engineering", {{"fetch-bin", "off"}}, false, true, false},
        {"fetch-bin off in engineering", {{"engineering", "on"}, {"fetch-bin", "off"}}, true, false, false},
        {"fetch-bin Off in engineering", {{"engineering", "on"}, {"fetch-bin", "Off"}}, true, true, false},
        {"no-download-fw on without engineering", {{"no-download-fw", "on"}}, false, true, false},
        {"no-download-fw on in engineering", {{"engineering", "on"}, {"no-download-fw", "on"}}, true, true, true},
        {"no-download-fw yes in engineering", {{"engineering", "on"}, {"no-download-fw", "yes"}}, true, true, false},
    };
    for (const auto& c : cases) {
        // Each case rewrites the file and builds a fresh manager, since the settings are read when
        // the manager is made.
        writeSettings(c.dict);
        StridoRunSettingMgr settings;
        EXPECT_EQ(settings.isEngineeringMode(), c.engineering) << c.name;
        EXPECT_EQ(settings.toFetchBin(), c.fetchBin) << c.name;
        EXPECT_EQ(settings.directUpdateFW(), c.directUpdate) << c.name;
    }
}

TEST_F(SettingMgr, EngineeringModeServerAddresses) {
    // Built before any file exists, so it holds the default addresses to compare against.
    StridoRunSettingMgr normal;

    writeSettings({{"engineering", "on"}});
    StridoRunSettingMgr engineering;
    EXPECT_NE(engineering.zaduUrl(), normal.zaduUrl());
    EXPECT_NE(engineering.stridoUrl(), normal.stridoUrl());
    EXPECT_NE(engineering.runUrl(), normal.runUrl());
    EXPECT_TRUE(startsWith(engineering.zaduUrl(), "https://"));
    EXPECT_TRUE(endsWith(engineering.zaduUrl(), "/index.php"));
    EXPECT_TRUE(startsWith(engineering.stridoUrl(), "https://"));
    EXPECT_TRUE(startsWith(engineering.runUrl(), "https://"));
    // Engineering mode changes only the zadu, strido and run addresses. The tool and China
    // addresses stay the same.
    EXPECT_EQ(engineering.toolDownloadUrl(), normal.toolDownloadUrl());
    EXPECT_EQ(engineering.stridoChinaUrl(), normal.stridoChinaUrl());
    EXPECT_EQ(engineering.runChinaUrl(), normal.runChinaUrl());

    // In engineering mode the overrides are taken as given, plain http included.
    const Dict overrides{{"zadu-url", "https://z.test/index.php"},
                         {"strido-url", "https://s.test"},
                         {"run-url", "http://r.test"},
                         {"tool-url", "http://t.test/#tool"}};
    Dict withOverrides = overrides;
    withOverrides["engineering"] = "on";
    writeSettings(withOverrides);
    StridoRunSettingMgr overridden;
    EXPECT_EQ(overridden.zaduUrl(), "https://z.test/index.php");
    EXPECT_EQ(overridden.stridoUrl(), "https://s.test");
    EXPECT_EQ(overridden.runUrl(), "http://r.test");
    EXPECT_EQ(overridden.toolDownloadUrl(), "http://t.test/#tool");
    EXPECT_EQ(overridden.stridoChinaUrl(), normal.stridoChinaUrl());

    // Without engineering on, the overrides are still loaded into stridoEngineering and
    // toolEngineering but are not used.
    writeSettings(overrides);
    StridoRunSettingMgr overridesIgnored;
    EXPECT_EQ(overridesIgnored.stridoUrl(), normal.stridoUrl()) << "overrides count only in engineering mode";
    EXPECT_EQ(overridesIgnored.toolDownloadUrl(), normal.toolDownloadUrl());
    EXPECT_EQ(overridesIgnored.stridoEngineering(), "https://s.test") << "but are still read";
    EXPECT_EQ(overridesIgnored.toolEngineering(), "http://t.test/#tool");
}

TEST_F(SettingMgr, ChinaServerChoiceIsKeptOnlyBySaving) {
    writeSettings({{"isChinaVer", "TRUE"}});
    EXPECT_FALSE(StridoRunSettingMgr().isChinaVerServer()) << "comparison is case-sensitive";

    writeSettings({{"isChinaVer", "true"}});
    {
        StridoRunSettingMgr settings;
        EXPECT_TRUE(settings.isChinaVerServer());
        // setChinaVer changes only the in-memory dictionary.
        settings.setChinaVer(false);
        EXPECT_FALSE(settings.isChinaVerServer());
        EXPECT_EQ(settings.settingDict().at("isChinaVer"), "false");
    }
    // The block's manager was destroyed without saving, so the file still says true.
    EXPECT_TRUE(StridoRunSettingMgr().isChinaVerServer()) << "not saved, not kept";

    {
        StridoRunSettingMgr settings;
        settings.setChinaVer(false);
        settings.saveSettingToFile();
    }
    EXPECT_FALSE(StridoRunSettingMgr().isChinaVerServer());
}

TEST_F(SettingMgr, GenKeyReadsTheAccountAsHexAndMixesInThePosition) {
    StridoRunSettingMgr settings;
    // "0A1" lowers to "0a1". The pair 0a gives 0x0a at position 0. The lone 1 gives 0x10, OR-ed
    // with 2 x position 1 = 0x02.
    settings.genKey(std::string("0A1"));
    EXPECT_EQ(settings.pwdkey(), (Bytes{0x0a, 0x10 | 0x02}));
    // "@x" is not hex and reads as 0, which leaves only the position bits 0x02.
    settings.genKey(std::string("ab@x"));
    EXPECT_EQ(settings.pwdkey(), (Bytes{0xab, 0x00 | 0x02}));
    settings.genKey(std::string(""));
    EXPECT_TRUE(settings.pwdkey().empty());
    // "Z" is not hex, and at position 0 it gets no position bits.
    settings.genKey(std::string("Z"));
    EXPECT_EQ(settings.pwdkey(), Bytes{0x00}) << "one character gives one byte";

    // 600 zeros give 300 bytes, each equal to 2 x index modulo 256. Index 127 gives 254, 128 gives
    // 256 mod 256 = 0, and 200 gives 400 - 256 = 144.
    settings.genKey(std::string(600, '0'));
    ASSERT_EQ(settings.pwdkey().size(), 300u);
    EXPECT_EQ(settings.pwdkey()[1], 2);
    EXPECT_EQ(settings.pwdkey()[127], 254);
    EXPECT_EQ(settings.pwdkey()[128], 0) << "2 x position wraps at 256";
    EXPECT_EQ(settings.pwdkey()[200], 144);

    settings.genKey(std::string("Runner@Example.COM"));
    const Bytes upper = settings.pwdkey();
    settings.genKey(std::string("runner@example.com"));
    EXPECT_EQ(settings.pwdkey(), upper) << "letter case does not change the key";
    // "\u0130lkay" lowers to "i\u0307lkay": one more byte, so the pairs read differently.
    settings.genKey(std::string("\xc4\xb0" "lkay@Example.com"));
    const Bytes dottedUpper = settings.pwdkey();
    settings.genKey(std::string("i\xcc\x87" "lkay@example.com"));
    EXPECT_EQ(settings.pwdkey(), dottedUpper) << "nor does the case of letters beyond ASCII";
    // With no account, the key is cleared.
    settings.genKey(std::nullopt);
    EXPECT_TRUE(settings.pwdkey().empty());
}

TEST_F(SettingMgr, StoredPasswordIsSealedAsOpensslSealsItUnderTheDerivedKey) {
    StridoRunSettingMgr settings;
    // The account is kept as typed, while the key comes from its lowercase form.
    settings.setAccount("Runner@Example.com", "s3cret pässword");
    EXPECT_EQ(settings.getAccount(), "Runner@Example.com");
    ASSERT_EQ(settings.settingDict().count("nch41"), 1u);
    const std::string stored = settings.settingDict().at("nch41");

    // Key from the account by hand: the hex pairs of "runner@example.com" with 2 x position OR-ed in,
    // zero-padded to 32 bytes.
    const std::string keyHex = "0002e40e0a0a0e0e10" + std::string(46, '0');
    // openssl enc with -nosalt and the given key and IV writes raw CBC output with standard block
    // padding. od and tr turn it into one lowercase hex string to compare with the stored text.
    const auto expected = test::runCommand("printf '%s' " + test::shellQuote("s3cret pässword") +
                                           " | openssl enc -aes-256-cbc -nosalt -K " + keyHex + " -iv " +
                                           std::string(32, '0') + " | od -An -v -tx1 | tr -d ' \\n'");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(stored, *expected);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << "lowercase hex only";
}

TEST_F(SettingMgr, SealedLengthsAndDeterminism) {
    StridoRunSettingMgr settings;
    // With block padding, an empty password still fills one 16-byte block, which is 32 hex digits.
    // A 16-byte password takes two blocks, 64 hex digits.
    settings.setAccount("a@example.com", "");
    EXPECT_EQ(settings.settingDict().at("nch41").size(), 32u);
    settings.setAccount("a@example.com", "0123456789abcdef");
    const std::string first = settings.settingDict().at("nch41");
    EXPECT_EQ(first.size(), 64u);
    settings.setAccount("a@example.com", "0123456789abcdef");
    // The same account and password seal to the same text, so no random value enters the sealing.
    EXPECT_EQ(settings.settingDict().at("nch41"), first);
}

TEST_F(SettingMgr, PasswordRoundTripThroughTheFile) {
    {
        StridoRunSettingMgr settings;
        settings.setAccount("runner@example.com", "日本語 pass");
        settings.saveSettingToFile();
    }
    EXPECT_EQ(savedSettings().count("nch41"), 1u);
    EXPECT_EQ(savedSettings().at("account"), "runner@example.com");

    StridoRunSettingMgr reopened;
    EXPECT_EQ(reopened.getAccount(), "runner@example.com");
    // Opening does not unseal; password() exposes the cache.
    EXPECT_EQ(reopened.password(), std::nullopt) << "the cache starts empty";
    EXPECT_EQ(reopened.getPassword(), "日本語 pass");
    EXPECT_EQ(reopened.password(), "日本語 pass") << "unsealed once, then cached";
}

TEST_F(SettingMgr, PasswordAfterSetAccountComesFromTheCache) {
    StridoRunSettingMgr settings;
    settings.setAccount("runner@example.com", "typed");
    // Changing the key after setAccount makes no difference, because getPassword answers from the
    // cached typed password.
    settings.setPwdkey(Bytes(32, 0x55));
    EXPECT_EQ(settings.getPassword(), "typed");
}

TEST_F(SettingMgr, PasswordSealedForAnotherAccountGivesAnEmptyPassword) {
    {
        StridoRunSettingMgr settings;
        settings.setAccount("first@example.com", "secret");
        settings.saveSettingToFile();
    }
    Dict edited = savedSettings();
    // With the account changed, the derived key no longer matches the one that sealed the
    // password.
    edited["account"] = "second@example.com";
    writeSettings(edited);

    test::LogCapture log;
    StridoRunSettingMgr settings;
    // Unsealing under the wrong key gives an empty password rather than nothing.
    EXPECT_EQ(settings.getPassword(), "");
}

TEST_F(SettingMgr, NoSealedPasswordGivesNothing) {
    writeSettings({{"account", "runner@example.com"}});
    StridoRunSettingMgr settings;
    EXPECT_EQ(settings.getAccount(), "runner@example.com");
    EXPECT_FALSE(settings.pwdkey().empty()) << "key derived at creation from the stored account";
    EXPECT_EQ(settings.getPassword(), std::nullopt);
}

TEST_F(SettingMgr, UpgradeFirmwareModelIsSavedAtOnce) {
    {
        StridoRunSettingMgr settings;
        // saveUpgradeFirmwareModel writes the file at once, without saveSettingToFile.
        settings.saveUpgradeFirmwareModel(std::string("KB42"));
    }
    EXPECT_EQ(savedSettings().at("update-firmware-model"), "KB42");
    {
        StridoRunSettingMgr settings;
        EXPECT_EQ(settings.getUpgradeFirmwareModel(), "KB42");
        settings.saveUpgradeFirmwareModel(std::nullopt);
        EXPECT_EQ(settings.getUpgradeFirmwareModel(), "KB42") << "nothing leaves the earlier model";
    }
    EXPECT_EQ(savedSettings().at("update-firmware-model"), "KB42");
    {
        StridoRunSettingMgr settings;
        // deleteUpgradeFirmwareModel also removes the key from the file at once.
        settings.deleteUpgradeFirmwareModel();
        EXPECT_EQ(settings.getUpgradeFirmwareModel(), std::nullopt);
    }
    EXPECT_EQ(savedSettings().count("update-firmware-model"), 0u);
}

TEST_F(SettingMgr, UnusableFileStartsEmptyAndIsKeptUntilTheNextSave) {
    // A list cut off in the middle of a string element.
    const std::string corrupt = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>account</key><str";
    test::writeText(settingsPath(), corrupt);
    {
        StridoRunSettingMgr settings;
        EXPECT_EQ(settings.getAccount(), std::nullopt);
        EXPECT_EQ(settings.settingDict(), (Dict{{"isChinaVer", "false"}}));
        // This change is never saved, so the corrupt file stays byte for byte.
        settings.setChinaVer(true);
    }
    EXPECT_EQ(test::readText(settingsPath()), corrupt);

    StridoRunSettingMgr settings;
    // Saving replaces the corrupt file with the defaults. The unsaved setChinaVer(true) from the
    // earlier manager is gone.
    settings.saveSettingToFile();
    EXPECT_EQ(savedSettings(), (Dict{{"isChinaVer", "false"}}));
}

TEST_F(SettingMgr, BinaryPlistSettingsLoad) {
    std::filesystem::create_directories(appFolder());
    const std::string script =
        "import plistlib,sys; plistlib.dump({'account':'bin@example.com','engineering':'on','isChinaVer':'true'}, "
        "open(sys.argv[1],'wb'), fmt=plistlib.FMT_BINARY)";
    ASSERT_TRUE(test::runCommand("python3 -c " + test::shellQuote(script) + " " + test::shellQuote(settingsPath())));

    StridoRunSettingMgr settings;
    EXPECT_EQ(settings.getAccount(), "bin@example.com");
    EXPECT_TRUE(settings.isEngineeringMode());
    EXPECT_TRUE(settings.isChinaVerServer());
    settings.saveSettingToFile();
    // A file loaded from binary is rewritten as XML on save.
    EXPECT_EQ(test::readText(settingsPath()).substr(0, 5), "<?xml") << "saved back as XML";
    EXPECT_EQ(savedSettings().at("account"), "bin@example.com");
}

TEST_F(SettingMgr, NoApplicationFolderRunsOnDefaultsAndWritesNothing) {
    test::writeText(temp.path() + "/plain-file", "x");
    // The data home is a regular file, so no application folder can exist.
    env.set("XDG_DATA_HOME", temp.path() + "/plain-file");
    test::LogCapture log;

    StridoRunSettingMgr settings;
    // An empty file name marks that there is nowhere to save.
    EXPECT_EQ(settings.getSettginFileName(), "");
    EXPECT_FALSE(settings.isChinaVerServer());
    settings.setAccount("runner@example.com", "pw");
    settings.saveSettingToFile();
    settings.saveUpgradeFirmwareModel(std::string("KA31"));
    EXPECT_EQ(settings.getPassword(), "pw");
    // Setting the account, saving and storing the firmware model leave the sandbox with only the
    // file it began with. The password is still served from memory.
    EXPECT_EQ(test::folderEntries(temp.path()), std::vector<std::string>{"plain-file"});
}

TEST_F(SettingMgr, InterfaceLanguageIsChosenAndHandedToTheTextLookup) {
    env.set("LANG", "ja_JP.UTF-8");
    // Making the manager picks the language and passes it to TarnicLanguage, so text lookups
    // answer in Japanese.
    StridoRunSettingMgr japanese;
    EXPECT_EQ(japanese.currentAppLang(), "ja");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "キャンセル");

    // LANGUAGE outranks LANG, so the second manager switches the lookups to Traditional Chinese.
    env.set("LANGUAGE", "zh_TW");
    StridoRunSettingMgr traditional;
    EXPECT_EQ(traditional.currentAppLang(), "zh-Hant");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "取消");
    EXPECT_EQ(TarnicLanguage::get("OK"), "確定");
}

// Keeps passwords in memory, as a keyring would, and can refuse them.
class MemoryVault : public PasswordVault {
public:
    // The map is held by reference, so the test can inspect what was stored after the manager that
    // owned the vault is gone.
    explicit MemoryVault(std::map<std::string, std::string>& kept, bool refuse = false)
        : kept_(kept), refuse_(refuse) {}
    bool storePassword(const std::string& account, const std::string& password) override {
        // A refusing vault stores nothing and reports failure.
        if (refuse_) return false;
        kept_[account] = password;
        return true;
    }
    std::optional<std::string> lookupPassword(const std::string& account) override {
        const auto found = kept_.find(account);
        if (found == kept_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, std::string>& kept_;
    bool refuse_;
};

TEST_F(SettingMgr, VaultKeepsThePasswordAndTheFileHoldsNoSealedText) {
    std::map<std::string, std::string> keyring;
    {
        // The manager takes ownership of the vault.
        StridoRunSettingMgr settings(std::make_unique<MemoryVault>(keyring, true));
        settings.setAccount("runner@example.com", "old");
        settings.saveSettingToFile();
    }
    ASSERT_EQ(savedSettings().count("nch41"), 1u) << "a refusing vault leaves the sealing in the file";
    {
        StridoRunSettingMgr settings(std::make_unique<MemoryVault>(keyring));
        EXPECT_EQ(settings.getPassword(), "old") << "an existing sealed password is still read";
        settings.setAccount("runner@example.com", "new");
        settings.saveSettingToFile();
    }
    // Once the vault accepts the password, the sealed entry is dropped from the file.
    EXPECT_EQ(keyring, (std::map<std::string, std::string>{{"runner@example.com", "new"}}));
    EXPECT_EQ(savedSettings().count("nch41"), 0u);

    StridoRunSettingMgr reopened(std::make_unique<MemoryVault>(keyring));
    EXPECT_EQ(reopened.getPassword(), "new");
}

// A keyring that takes its time: every call waits until the test lets it answer, as a keyring asking the
// user to unlock it would. Refuses the passwords it is told to.
class SlowVault : public PasswordVault {
public:
    // refused lists passwords, not accounts.
    SlowVault(std::map<std::string, std::string>& kept, std::set<std::string> refused)
        : kept_(kept), refused_(std::move(refused)) {}
    bool storePassword(const std::string& account, const std::string& password) override {
        // Every call first blocks in waitForTurn. The call is counted before the wait, so asked()
        // also sees a call that is still waiting.
        waitForTurn();
        if (refused_.count(password) != 0) return false;
        kept_[account] = password;
        return true;
    }
    std::optional<std::string> lookupPassword(const std::string& account) override {
        waitForTurn();
        const auto found = kept_.find(account);
        if (found == kept_.end()) return std::nullopt;
        return found->second;
    }
    // Opens the gate for good: after one answer(), every waiting and later call goes through.
    void answer() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void waitForTurn() {
        std::unique_lock lock(mutex_);
        ++asked_;
        // The predicate guards against spurious wakeups and lets calls that arrive after answer()
        // pass at once.
        changed_.wait(lock, [this] { return open_; });
    }

    std::map<std::string, std::string>& kept_;
    const std::set<std::string> refused_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int asked_ = 0;
};

// Adds a virtual-clock loop and a keyring map that the vaults in each test refer to.
class KeyringOffTheLoop : public SettingMgr {
protected:
    VirtualClockLoop loop;
    std::map<std::string, std::string> keyring;
};

// The window's password comes as an answer through the loop; the caller does not wait for the keyring.
TEST_F(KeyringOffTheLoop, APasswordIsAnsweredThroughTheLoop) {
    {
        // With nullptr there is no vault, so the password is sealed in the file.
        StridoRunSettingMgr fileOnly(nullptr);
        fileOnly.setAccount("runner@example.com", "sealed");
        fileOnly.saveSettingToFile();
    }
    const struct {
        const char* name;
        std::map<std::string, std::string> kept;
        std::string expected;
    } rows[] = {
        {"kept in the keyring", {{"runner@example.com", "kept"}}, "kept"},
        {"only sealed in the file", {}, "sealed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row resets the map's contents; the vault refers to this same map object.
        keyring = row.kept;
        auto vault = std::make_unique<SlowVault>(keyring, std::set<std::string>{});
        SlowVault& slow = *vault;
        StridoRunSettingMgr settings(std::move(vault));
        std::optional<std::optional<std::string>> answer;
        settings.askPassword(loop, [&](std::optional<std::string> password) { answer = password; });
        // The vault is still blocked here, so no answer can have arrived.
        EXPECT_FALSE(answer) << "the keyring's answer does not come inside the call";
        slow.answer();
        // Only after the vault is released is the answer delivered through the loop.
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 10.0));
        // With the keyring empty, the sealed copy from the file is given instead. Either way the
        // vault is asked once and the answer is cached.
        EXPECT_EQ(*answer, row.expected);
        EXPECT_EQ(settings.getPassword(), row.expected) << "the answer is remembered";
        EXPECT_EQ(slow.asked(), 1);
    }

    StridoRunSettingMgr withoutKeyring(nullptr);
    std::optional<std::optional<std::string>> answer;
    withoutKeyring.askPassword(loop, [&](std::optional<std::string> password) { answer = password; });
    // Without a vault, askPassword answers from the file inside the call.
    EXPECT_EQ(answer, std::optional<std::optional<std::string>>("sealed")) << "with nothing to ask, at once";
}

// While the keyring has not answered, the file holds no password of an earlier account; once it has, the
// password is in the keyring or, refused, sealed in the file. Only the latest sign-in's answer counts.
TEST_F(KeyringOffTheLoop, AKeptAccountEndsInTheKeyringOrSealedInTheFile) {
    const struct {
        const char* name;
        std::vector<std::string> typed;
        std::set<std::string> refused;
        bool sealed;
        std::map<std::string, std::string> kept;
    } rows[] = {
        {"taken", {"new"}, {}, false, {{"runner@example.com", "new"}}},
        {"refused", {"new"}, {"new"}, true, {}},
        {"an earlier refusal after a newer sign-in", {"first", "new"}, {"first"}, false,
         {{"runner@example.com", "new"}}},
        {"an earlier one taken, the newer refused", {"first", "new"}, {"new"}, true, {{"runner@example.com", "first"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // Each row starts with a file holding another account's sealed password.
            StridoRunSettingMgr fileOnly(nullptr);
            fileOnly.setAccount("someone-before@example.com", "theirs");
            fileOnly.saveSettingToFile();
        }
        keyring.clear();
        auto vault = std::make_unique<SlowVault>(keyring, row.refused);
        SlowVault& slow = *vault;
        StridoRunSettingMgr settings(std::move(vault));
        // Counts completion callbacks, one per keepAccount call.
        std::size_t dealtWith = 0;
        for (const auto& password : row.typed) {
            // Several calls act as repeated sign-ins, each handed to the blocked vault.
            settings.keepAccount(loop, "runner@example.com", password, [&] { ++dealtWith; });
        }
        // While the vault blocks, the save already has the new account and no sealed text, and the
        // typed password is served from memory.
        settings.saveSettingToFile();
        EXPECT_EQ(savedSettings().count("nch41"), 0u) << "no earlier account's password waits in the file";
        EXPECT_EQ(savedSettings().at("account"), "runner@example.com");
        EXPECT_EQ(settings.getPassword(), "new") << "the typed password is used meanwhile";
        EXPECT_EQ(dealtWith, 0u);

        slow.answer();
        // Every queued call must finish, so the loop runs until all callbacks have fired.
        ASSERT_TRUE(loop.runUntil([&] { return dealtWith == row.typed.size(); }, 10.0));
        // A refused latest password is sealed in the file. An earlier refusal is ignored once the
        // newer password is taken, and an earlier accepted password stays in the keyring even when
        // the newer one is refused.
        EXPECT_EQ(keyring, row.kept);
        EXPECT_EQ(savedSettings().count("nch41"), row.sealed ? 1u : 0u);
        if (row.sealed) {
            StridoRunSettingMgr reopened(nullptr);
            // Reading with no vault shows that the sealed password is the latest one.
            EXPECT_EQ(reopened.getPassword(), "new");
        }
    }
}

}  // namespace
}  // namespace strido
