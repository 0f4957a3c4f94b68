/*
 * Loads the settings dictionary at construction, fixes the server addresses from its engineering
 * entries, picks the interface language and derives the password key from the stored account.
 * Every value lives in settingDict_; most setters change only that map, and saveSettingToFile
 * writes it whole, while the firmware-model calls and keepAccount's fallback save by themselves. A
 * password goes to the vault when there is one and it takes it; otherwise it is sealed under
 * pwdkey_ into the dictionary. Reads try the cached password, then the vault, then the sealed
 * entry, and keepAccount and askPassword run the vault calls on a CallThread whose answers come
 * back on the main loop.
 */
#include "settings/strido_run_setting_mgr.h"

#include "lang/tarnic_language.h"
#include "settings/aes_cipher.h"
#include "settings/app_language.h"
#include "settings/application_folder.h"
#include "settings/server_defaults.h"
#include "settings/setting_file.h"
#include "settings/tool_version.h"

namespace strido {
namespace {

constexpr const char* kSettingFileName = "setting.plst";

constexpr const char* kAccountKey = "account";
constexpr const char* kSealedPasswordKey = "nch41";
constexpr const char* kChinaVerKey = "isChinaVer";
constexpr const char* kUpgradeFirmwareModelKey = "update-firmware-model";
constexpr const char* kEngineeringKey = "engineering";
constexpr const char* kFetchBinKey = "fetch-bin";
constexpr const char* kNoDownloadFwKey = "no-download-fw";
constexpr const char* kZaduUrlKey = "zadu-url";
constexpr const char* kStridoUrlKey = "strido-url";
constexpr const char* kRunUrlKey = "run-url";
constexpr const char* kToolUrlKey = "tool-url";

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF do not count.
bool isUtf8(const Bytes& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        // A byte below 0x80 is a whole character on its own.
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the count of continuation bytes and the top bits of the value; 0xC3,
        // for example, gives one continuation byte and the bits 0x03.
        if ((lead & 0xe0) == 0xc0) {
            extra = 1;
            codePoint = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2;
            codePoint = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte would lie at i + extra, so that index must still be inside
        // the bytes.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) return false;
            codePoint = codePoint << 6 | (bytes[i + k] & 0x3f);
        }
        // The least value each length may carry: C0 80 decodes to 0, below 0x80, so it counts as
        // an overlong form and is refused.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

StridoRunSettingMgr::StridoRunSettingMgr() : StridoRunSettingMgr(PasswordVault::sessionVault()) {}

StridoRunSettingMgr::StridoRunSettingMgr(std::unique_ptr<PasswordVault> vault) : vault_(std::move(vault)) {
    // The file must be loaded before the addresses are fixed and the key derived, since both read
    // entries from it.
    loadSettingFile();
    fixServerAddresses();
    toolVersion_ = kToolVersion;
    currentAppLang_ = preferredAppLanguage();
    TarnicLanguage::setLanguage(currentAppLang_);
    genKey(getAccount());
}

StridoRunSettingMgr::~StridoRunSettingMgr() = default;

void StridoRunSettingMgr::loadSettingFile() {
    const std::string path = getSettginFileName();
    // Without an application folder, or with a file that does not load, the store starts from an
    // empty dictionary.
    auto loaded = path.empty() ? std::nullopt : SettingFile::load(path);
    settingDict_ = loaded ? std::move(*loaded) : std::map<std::string, std::string>{};
    zaduEngineering_ = value(kZaduUrlKey);
    stridoEngineering_ = value(kStridoUrlKey);
    runEngineering_ = value(kRunUrlKey);
    toolEngineering_ = value(kToolUrlKey);
    // A missing entry is written as "false" in memory only; the file is not saved here.
    if (!value(kChinaVerKey)) setChinaVer(false);
}

void StridoRunSettingMgr::fixServerAddresses() {
    if (isEngineeringMode()) {
        // In engineering mode a stored address wins over the engineering default; the tool address
        // falls back to the same default in both modes.
        zaduUrl_ = zaduEngineering_.value_or(server_defaults::kZaduEngineeringUrl);
        stridoUrl_ = stridoEngineering_.value_or(server_defaults::kStridoEngineeringUrl);
        runUrl_ = runEngineering_.value_or(server_defaults::kRunEngineeringUrl);
        toolDownloadUrl_ = toolEngineering_.value_or(server_defaults::kToolDownloadUrl);
    } else {
        zaduUrl_ = server_defaults::kZaduUrl;
        stridoUrl_ = server_defaults::kStridoUrl;
        runUrl_ = server_defaults::kRunUrl;
        toolDownloadUrl_ = server_defaults::kToolDownloadUrl;
    }
    stridoChinaUrl_ = server_defaults::kStridoChinaUrl;
    runChinaUrl_ = server_defaults::kRunChinaUrl;
}

std::string StridoRunSettingMgr::getSettginFileName() const {
    const auto folder = applicationSupportDirectory();
    return folder ? *folder + "/" + kSettingFileName : std::string{};
}

bool StridoRunSettingMgr::saveSettingToFile(std::string* why) {
    const std::string path = getSettginFileName();
    if (path.empty()) {
        if (why != nullptr) *why = "no application folder could be found or created";
        return false;
    }
    return SettingFile::save(path, settingDict_, why);
}

void StridoRunSettingMgr::setAccount(const std::string& account, const std::string& password) {
    settingDict_[kAccountKey] = account;
    // The key must match the new account before sealPassword runs, since sealing uses pwdkey_.
    genKey(account);
    password_ = password;
    // A password the Secret Service keeps has no business in the settings file any more.
    if (vault_ && vault_->storePassword(account, password)) {
        settingDict_.erase(kSealedPasswordKey);
        return;
    }
    sealPassword(password);
}

void StridoRunSettingMgr::sealPassword(const std::string& password) {
    // The key is the account-derived pwdkey_, so a sealed password unseals only while the same
    // account is stored.
    const auto sealed = AESCipher::encryptData(Bytes(password.begin(), password.end()), pwdkey_, std::nullopt);
    if (const auto hex = AESCipher::hexStringForData(sealed)) {
        settingDict_[kSealedPasswordKey] = *hex;
    } else {
        settingDict_.erase(kSealedPasswordKey);
    }
}

std::optional<std::string> StridoRunSettingMgr::getAccount() const { return value(kAccountKey); }

std::optional<std::string> StridoRunSettingMgr::getPassword() {
    if (password_) return password_;
    if (const auto account = getAccount(); vault_ && account) {
        if (auto kept = vault_->lookupPassword(*account)) {
            password_ = std::move(kept);
            return password_;
        }
    }
    return sealedPassword();
}

CallThread& StridoRunSettingMgr::vaultCalls(MainLoop& loop) {
    // Made on first use; vaultCalls_ is declared after vault_, so it is destroyed first and no
    // call outlives the vault it captured.
    if (!vaultCalls_) vaultCalls_ = std::make_unique<CallThread>(loop.handle());
    return *vaultCalls_;
}

void StridoRunSettingMgr::keepAccount(MainLoop& loop, const std::string& account, const std::string& password,
                                      std::function<void()> done) {
    if (!vault_) {
        setAccount(account, password);
        if (done) done();
        return;
    }
    // The earlier sealed password is dropped before the keyring answers, so no password of an
    // earlier account stays in the settings while it is awaited.
    settingDict_[kAccountKey] = account;
    genKey(account);
    password_ = password;
    settingDict_.erase(kSealedPasswordKey);
    // Each call takes a new round number; an answer from an older round neither seals nor saves.
    const unsigned round = ++keepRound_;
    vaultCalls(loop).ask<bool>(
        [vault = vault_.get(), account, password] { return vault->storePassword(account, password); },
        [this, round, password, done = std::move(done)](bool kept) {
            // Only a refused store in the latest round seals and saves, yet done runs for every
            // call.
            if (!kept && round == keepRound_) {
                sealPassword(password);
                saveSettingToFile();
            }
            if (done) done();
        });
}

void StridoRunSettingMgr::askPassword(MainLoop& loop, std::function<void(std::optional<std::string>)> answer) {
    const auto account = getAccount();
    // Without a vault to ask, or with a cached password or no account, getPassword answers at once
    // with nothing to wait for.
    if (password_ || !vault_ || !account) {
        answer(getPassword());
        return;
    }
    vaultCalls(loop).ask<std::optional<std::string>>(
        [vault = vault_.get(), account = *account] { return vault->lookupPassword(account); },
        [this, answer = std::move(answer)](std::optional<std::string> kept) {
            // A password set meanwhile is the newer one.
            if (!password_ && kept) password_ = std::move(kept);
            answer(password_ ? password_ : sealedPassword());
        });
}

std::optional<std::string> StridoRunSettingMgr::sealedPassword() {
    // No "nch41" entry means no password kept, so nothing is returned.
    if (!value(kSealedPasswordKey)) return std::nullopt;
    auto unsealed = unsealStoredPassword();
    // An entry that no longer unseals gives empty text, unlike nothing, and is not cached, so a
    // later call tries again.
    if (!unsealed) return std::string{};
    password_ = std::move(unsealed);
    return password_;
}

std::optional<std::string> StridoRunSettingMgr::unsealStoredPassword() const {
    const auto sealed = AESCipher::dataForHexString(value(kSealedPasswordKey));
    const auto clear = AESCipher::decryptData(*sealed, pwdkey_, std::nullopt);
    // A clear text that is not strict UTF-8 counts as not unsealed.
    if (!clear || !isUtf8(*clear)) return std::nullopt;
    return std::string(clear->begin(), clear->end());
}

void StridoRunSettingMgr::setChinaVer(bool chinaVer) { settingDict_[kChinaVerKey] = chinaVer ? "true" : "false"; }

bool StridoRunSettingMgr::isChinaVerServer() const { return valueEquals(kChinaVerKey, "true"); }

bool StridoRunSettingMgr::isEngineeringMode() const { return valueEquals(kEngineeringKey, "on"); }

// Outside engineering mode the bin is always fetched; in it, only "off" stops that.
bool StridoRunSettingMgr::toFetchBin() const { return !isEngineeringMode() || !valueEquals(kFetchBinKey, "off"); }

// Skipping the firmware download needs both engineering mode and "no-download-fw" set to "on".
bool StridoRunSettingMgr::directUpdateFW() const { return isEngineeringMode() && valueEquals(kNoDownloadFwKey, "on"); }

void StridoRunSettingMgr::saveUpgradeFirmwareModel(const std::optional<std::string>& model) {
    // With no model nothing is stored or saved.
    if (!model) return;
    settingDict_[kUpgradeFirmwareModelKey] = *model;
    saveSettingToFile();
}

std::optional<std::string> StridoRunSettingMgr::getUpgradeFirmwareModel() const {
    return value(kUpgradeFirmwareModelKey);
}

void StridoRunSettingMgr::deleteUpgradeFirmwareModel() {
    settingDict_.erase(kUpgradeFirmwareModelKey);
    saveSettingToFile();
}

void StridoRunSettingMgr::genKey(const std::optional<std::string>& account) {
    // Cleared first, so with no account the key stays empty.
    pwdkey_.clear();
    if (!account) return;
    pwdkey_ = *AESCipher::dataForHexString(account);
    // Each byte of the key is ORed with 2·i mod 256; the byte 0x10 at index 3, for example,
    // becomes 0x10 | 0x06 = 0x16.
    for (std::size_t i = 0; i < pwdkey_.size(); ++i) pwdkey_[i] |= static_cast<std::uint8_t>((2 * i) % 256);
}

std::optional<std::string> StridoRunSettingMgr::value(const std::string& key) const {
    const auto found = settingDict_.find(key);
    if (found == settingDict_.end()) return std::nullopt;
    return found->second;
}

bool StridoRunSettingMgr::valueEquals(const std::string& key, const std::string& expected) const {
    const auto found = settingDict_.find(key);
    // An absent key never equals the expected text, so absent settings read as off.
    return found != settingDict_.end() && found->second == expected;
}

}  // namespace strido
