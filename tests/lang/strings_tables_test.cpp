/*
 * Checks the shipped string table of every language. Each table must hold exactly the expected
 * keys. Every text must be a string whose placeholders match, in order, what its caller fills, and
 * whose percent signs the format filler can read, and no text may name a brand of computer.
 * Translations must differ from English for a sample of keys, and the English notification texts
 * are pinned word for word. Tables are read from the source tree's resource folder, one folder per
 * language.
 */
#include "lang/format_text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace strido {
namespace {

// Every key the windows, alerts and desktop notifications look up, with the placeholders their callers fill.
const std::map<std::string, std::vector<std::string>>& expectedKeys() {
    // The placeholder lists are ordered: PortHeldBy expects two texts and then a number, and
    // formatPlaceholders must return them in that order.
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"OK", {}},
        {"Cancel", {}},
        {"Close", {}},
        {"Warning", {}},
        {"EmptyTitle", {}},
        {"NewVerTitle", {}},
        {"NewVerMsg", {"%@"}},
        {"NewFwVerTitle", {}},
        {"NewFwVerMsg", {"%@"}},
        {"LastVersion", {"%@"}},
        {"FWLastVersion", {}},
        {"Login400", {}},
        {"Login401", {}},
        {"Login403", {}},
        {"ServerFail", {}},
        {"ServerTimeOut", {}},
        {"PlainHttpRefused", {}},
        {"NetworkLibraryUnusable", {"%@"}},
        {"MoreDevice", {}},
        {"CantFindDevice", {}},
        {"CheckDeviceRetryUpgradeFWFail", {}},
        {"ChangeDownloadPage", {}},
        {"LastTimeUpgradeFWFail", {"%@"}},
        {"RegisterPlaceholder", {}},
        {"PasswordPlaceholder", {}},
        {"RegisterNow", {}},
        {"ForgetPassword", {}},
        {"DeleteAllRecord", {}},
        {"DeleteAllRecordFinish", {}},
        {"CheckDlda", {}},
        {"DlTimeOut", {}},
        {"FWForOtherWatch", {}},
        {"DownlogRetry", {}},
        {"LoadPercent", {"%d"}},
        {"UpdatePercent", {"%d"}},
        {"UpdateFwDone", {}},
        {"UpdateFail", {}},
        {"RetryUpgradeFWFail5Times", {}},
        {"Uploading", {}},
        {"GetResponse", {}},
        {"UploadDoneMsg1", {}},
        {"UploadDoneMsg2", {"%d"}},
        {"UploadFail", {}},
        {"DownloadFW", {"%d"}},
        {"DownloadTool", {}},
        {"DownloadFWFail", {}},
        {"DownloadToolFail", {}},
        {"DownloadToolAuthFail", {}},
        {"Serial Port Connected", {}},
        {"Serial Port %@ was connected to your Mac.", {"%@"}},
        {"Serial Port Disconnected", {}},
        {"Serial Port %@ was disconnected from your Mac.", {"%@"}},
        {"InstallingTool", {}},
        {"ToolInstalled", {}},
        {"InstallToolNoApp", {}},
        {"InstallToolBadArchive", {}},
        {"InstallToolNotInstalled", {}},
        {"InstallToolFail", {}},
        {"InstallToolAuthNotAsked", {"%@"}},
        {"UpdateCheckUnsigned", {}},
        {"UpdateCheckOtherKey", {}},
        {"UpdateCheckBadSignature", {}},
        {"UpdateCheckBadManifest", {}},
        {"UpdateCheckNotNewer", {}},
        {"UpdateCheckFileChanged", {}},
        {"UpdateCheckExtraFile", {}},
        {"UpdateCheckMissingFile", {}},
        {"UpdateCheckUnsafeFile", {}},
        {"UpdateCheckTooLarge", {}},
        {"UpdateWithPackageManager", {}},
        {"UpdateFromDownloadPage", {}},
        {"OpenBackups", {}},
        {"RemainingTime", {"%d"}},
        {"WatchPluggedIn", {}},
        {"MemoryUsageImpossible", {}},
        {"AgentNotStarted", {}},
        {"AgentMissing", {"%@"}},
        {"AgentStandIn", {"%@"}},
        {"AgentDamaged", {"%@"}},
        {"AgentNotTaken", {}},
        {"UpdateCheckBadVersion", {}},
        {"FirmwareFileUnreadable", {}},
        {"FirmwareFileNotAFile", {}},
        {"FirmwareFileTooLarge", {}},
        {"FirmwareFileDamaged", {}},
        {"BackupsNotKept", {}},
        {"PortNoPermission", {"%@", "%@"}},
        {"PortGroupNotInLogin", {"%@", "%@"}},
        {"PortInUse", {"%@"}},
        {"PortHeldBy", {"%@", "%@", "%d"}},
        {"ClockWrong", {}},
    };
    return keys;
}

// Every '%' is part of "%@", "%d" or "%%": a stray one would be misread by the format filler.
bool percentSignsAreWellFormed(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // A '%' as the last character has nothing to pair with, so "100%" fails.
        if (i + 1 >= text.size()) return false;
        const char next = text[i + 1];
        if (next != '@' && next != 'd' && next != '%') return false;
        // Skips the partner character, so "%%d" reads as an escaped percent followed by a plain d
        // rather than as %d.
        ++i;
    }
    return true;
}

nlohmann::json readTable(const std::string& code) {
    std::ifstream in(std::string(SOURCE_RESOURCE_DIR) + "/" + code + ".lproj/Localizable.json");
    // With exceptions turned off, a missing file or bad JSON yields a discarded value instead of
    // throwing, and the is_object checks turn that into a failed assertion.
    return nlohmann::json::parse(in, nullptr, false);
}

class StringsTable : public ::testing::TestWithParam<std::string> {};

// Runs once for each language in the list given at instantiation.
TEST_P(StringsTable, HasEveryKeyWithItsPlaceholdersAndNothingElse) {
    const auto table = readTable(GetParam());
    ASSERT_TRUE(table.is_object()) << "table missing or not a JSON object";
    for (const auto& [key, placeholders] : expectedKeys()) {
        // ASSERT stops at the first missing key, since the lookups below need it.
        ASSERT_TRUE(table.contains(key)) << "missing " << key;
        ASSERT_TRUE(table[key].is_string()) << key;
        const std::string text = table[key].get<std::string>();
        EXPECT_EQ(formatPlaceholders(text), placeholders) << key << ": " << text;
        EXPECT_TRUE(percentSignsAreWellFormed(text)) << key << ": " << text;
        // EmptyTitle alone may be empty.
        if (key != "EmptyTitle") {
            EXPECT_FALSE(text.empty()) << key;
        }
        // This applies to texts only: the two keys ending "your Mac." are fine as keys, but their
        // texts must not say it.
        EXPECT_EQ(text.find("Mac"), std::string::npos) << key << " names a brand of computer: " << text;
    }
    // The reverse check: any key in the table that no caller looks up fails.
    for (const auto& [key, value] : table.items()) {
        EXPECT_EQ(expectedKeys().count(key), 1u) << "unexpected key " << key;
    }
}

std::string suffixName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    // Test names may not contain '-', so zh-Hans becomes zh_Hans.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Languages, StringsTable, ::testing::Values("en", "ja", "zh-Hans", "zh-Hant"), suffixName);

class TranslatedStringsTable : public ::testing::TestWithParam<std::string> {};

// English is left out of this list; each sampled key must have a text other than the English one.
TEST_P(TranslatedStringsTable, IsNotLeftInEnglish) {
    const auto english = readTable("en");
    const auto table = readTable(GetParam());
    ASSERT_TRUE(table.is_object() && english.is_object());
    for (const char* key : {"Cancel", "CantFindDevice", "LoadPercent", "UploadDoneMsg2", "Serial Port Connected",
                            "Serial Port %@ was connected to your Mac."}) {
        EXPECT_NE(table[key], english[key]) << key << " left in English";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedStringsTable, ::testing::Values("ja", "zh-Hans", "zh-Hant"),
                         suffixName);

TEST(EnglishStringsTable, NotificationTextsSayComputer) {
    const auto english = readTable("en");
    // These texts answer the keys that still say Mac, which is why the brand check passes for
    // them.
    EXPECT_EQ(english["Serial Port %@ was connected to your Mac."], "Serial port %@ was connected to your computer.");
    EXPECT_EQ(english["Serial Port %@ was disconnected from your Mac."],
              "Serial port %@ was disconnected from your computer.");
}

}  // namespace
}  // namespace strido
