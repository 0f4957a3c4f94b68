#pragma once

#include "core/bytes.h"
#include "core/call_thread.h"
#include "settings/password_vault.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace strido {

// Errors: a value that is absent or cannot be read is an empty optional (or the documented default), so
// a damaged settings file costs the stored value, never the start; a write returns false with the reason
// in words.
//
// Everything the program remembers between runs ("setting.plst" in the application folder, a property-list
// dictionary of strings) and the server addresses it talks to, fixed at creation. Creating the store also
// picks the interface language and hands it to TarnicLanguage.
class StridoRunSettingMgr {
public:
    // Keeps the account password in the session's Secret Service where one answers and STRIDORUN_NO_KEYRING
    // is not 1; otherwise sealed in the settings file under "nch41".
    StridoRunSettingMgr();
    // With vault nothing, the sealed "nch41" in the settings file is the only place for the password.
    explicit StridoRunSettingMgr(std::unique_ptr<PasswordVault> vault);
    ~StridoRunSettingMgr();

    StridoRunSettingMgr(const StridoRunSettingMgr&) = delete;
    StridoRunSettingMgr& operator=(const StridoRunSettingMgr&) = delete;

    // Application folder + "setting.plst"; empty when the folder is unavailable.
    std::string getSettginFileName() const;
    // Writes the whole dictionary atomically, readable by its owner only. False, with the reason in *why
    // when given, when it could not be written or there is no application folder.
    bool saveSettingToFile(std::string* why = nullptr);

    // Stores "account", derives the key and caches the password; keeps the password in the vault, or sealed
    // under "nch41" when the vault cannot take it. Does not save.
    void setAccount(const std::string& account, const std::string& password);
    std::optional<std::string> getAccount() const;
    // The cached password; else the vault's for the stored account; else the unsealed "nch41" (empty text
    // when it no longer unseals); nothing when none is kept.
    std::optional<std::string> getPassword();

    // The window's forms of setAccount and getPassword: a keyring may take seconds (it can ask the user to
    // unlock it), so it is asked on a thread of its own and answers through the loop. Without a keyring
    // to ask, they do what the plain forms do, at once. A program uses one kind or the other.
    //
    // setAccount without the wait: the keyring's answer is awaited with no password of an earlier account
    // in the settings; when the keyring did not take the password, it is sealed in and the file saved.
    // Only the latest call's answer decides; done, when given, runs once its own answer has been dealt with.
    void keepAccount(MainLoop& loop, const std::string& account, const std::string& password,
                     std::function<void()> done = {});
    // getPassword's answer, given to answer on the loop (or at once, when no keyring is asked).
    void askPassword(MainLoop& loop, std::function<void(std::optional<std::string>)> answer);

    // "isChinaVer" = "true" / "false"; does not save.
    void setChinaVer(bool chinaVer);
    bool isChinaVerServer() const;
    bool isEngineeringMode() const;
    bool toFetchBin() const;
    bool directUpdateFW() const;

    // With a model name: stored under "update-firmware-model" and saved; with nothing: no change.
    void saveUpgradeFirmwareModel(const std::optional<std::string>& model);
    std::optional<std::string> getUpgradeFirmwareModel() const;
    // Removes "update-firmware-model" and saves.
    void deleteUpgradeFirmwareModel();

    // Derives pwdkey from an account name (empty for nothing).
    void genKey(const std::optional<std::string>& account);

    const std::string& zaduUrl() const { return zaduUrl_; }
    const std::string& stridoUrl() const { return stridoUrl_; }
    const std::string& runUrl() const { return runUrl_; }
    const std::string& toolDownloadUrl() const { return toolDownloadUrl_; }
    const std::string& toolVersion() const { return toolVersion_; }
    const std::string& currentAppLang() const { return currentAppLang_; }
    const std::string& stridoChinaUrl() const { return stridoChinaUrl_; }
    const std::string& runChinaUrl() const { return runChinaUrl_; }

    const std::optional<std::string>& zaduEngineering() const { return zaduEngineering_; }
    void setZaduEngineering(std::optional<std::string> value) { zaduEngineering_ = std::move(value); }
    const std::optional<std::string>& stridoEngineering() const { return stridoEngineering_; }
    void setStridoEngineering(std::optional<std::string> value) { stridoEngineering_ = std::move(value); }
    const std::optional<std::string>& runEngineering() const { return runEngineering_; }
    void setRunEngineering(std::optional<std::string> value) { runEngineering_ = std::move(value); }
    const std::optional<std::string>& toolEngineering() const { return toolEngineering_; }
    void setToolEngineering(std::optional<std::string> value) { toolEngineering_ = std::move(value); }
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> value) { password_ = std::move(value); }
    const Bytes& pwdkey() const { return pwdkey_; }
    void setPwdkey(Bytes value) { pwdkey_ = std::move(value); }

    // The settings as they stand in memory.
    const std::map<std::string, std::string>& settingDict() const { return settingDict_; }

private:
    void loadSettingFile();
    void fixServerAddresses();
    std::optional<std::string> value(const std::string& key) const;
    bool valueEquals(const std::string& key, const std::string& expected) const;
    std::optional<std::string> unsealStoredPassword() const;
    // getPassword's last resort: the unsealed "nch41", cached; empty text when it no longer unseals.
    std::optional<std::string> sealedPassword();
    // Seals the password under "nch41" with the current key (or drops the entry when it cannot).
    void sealPassword(const std::string& password);
    CallThread& vaultCalls(MainLoop& loop);

    std::string zaduUrl_;
    std::string stridoUrl_;
    std::string runUrl_;
    std::string toolDownloadUrl_;
    std::string toolVersion_;
    std::string currentAppLang_;
    std::string stridoChinaUrl_;
    std::string runChinaUrl_;
    std::map<std::string, std::string> settingDict_;
    std::optional<std::string> zaduEngineering_;
    std::optional<std::string> stridoEngineering_;
    std::optional<std::string> runEngineering_;
    std::optional<std::string> toolEngineering_;
    Bytes pwdkey_;
    std::optional<std::string> password_;
    std::unique_ptr<PasswordVault> vault_;
    // Only the latest keepAccount's answer decides where its password goes.
    unsigned keepRound_ = 0;
    // The keyring's thread, made at the first call that needs it; goes before the vault it uses.
    std::unique_ptr<CallThread> vaultCalls_;
};

}  // namespace strido
