/*
 * Checks how a locale name or language tag maps to one of the four interface languages, en, ja,
 * zh-Hans and zh-Hant, and how the preferred one is picked from the LANGUAGE, LC_ALL, LC_MESSAGES
 * and LANG environment variables. The fixture unsets all four before each test, so a test controls
 * exactly which of them are present.
 */
#include "settings/app_language.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(AppLanguage, MapsLocaleNamesAndTags) {
    // Each pair is an input and its expected code. Taiwan, Hong Kong, Macau and the Hant script
    // give zh-Hant, and other Chinese forms give zh-Hans. Any Japanese form gives ja. Everything
    // else, including the C and POSIX locales and an empty name, falls back to en.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_TW.UTF-8", "zh-Hant"},  {"zh_HK", "zh-Hant"},        {"zh_MO.UTF-8", "zh-Hant"},
        {"zh-Hant-TW", "zh-Hant"},   {"zh-Hant", "zh-Hant"},      {"zh_tw", "zh-Hant"},
        {"zh_CN.UTF-8", "zh-Hans"},  {"zh_SG", "zh-Hans"},        {"zh-Hans-CN", "zh-Hans"},
        {"zh", "zh-Hans"},           {"ja_JP.UTF-8", "ja"},       {"ja-JP", "ja"},
        {"ja", "ja"},                {"ja_JP.eucJP@mod", "ja"},   {"fr", "en"},
        {"fr_FR.UTF-8", "en"},       {"de_DE@euro", "en"},        {"en_US.UTF-8", "en"},
        {"C", "en"},                 {"C.UTF-8", "en"},           {"POSIX", "en"},
        {"", "en"},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(appLanguageForName(name), code) << "for \"" << name << "\"";
    }
}

class PreferredAppLanguage : public ::testing::Test {
protected:
    PreferredAppLanguage() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.unset(name);
    }
    test::ScopedEnv env;
};

TEST_F(PreferredAppLanguage, NothingSetIsEnglish) { EXPECT_EQ(preferredAppLanguage(), "en"); }

// LANGUAGE outranks a supported LANG. With "fr:ja" the first entry fr maps to en, and the later ja
// entry is not searched for.
TEST_F(PreferredAppLanguage, LanguageListWinsAndOnlyItsFirstEntryCounts) {
    env.set("LANGUAGE", "ja_JP:zh_TW:en");
    env.set("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(preferredAppLanguage(), "ja");
    env.set("LANGUAGE", "fr:ja");
    EXPECT_EQ(preferredAppLanguage(), "en");
}

// Empty LANGUAGE and LC_ALL are passed over, so LC_MESSAGES decides. Setting LC_ALL then outranks
// it, and removing both LC_ALL and LC_MESSAGES lets LANG give ja.
TEST_F(PreferredAppLanguage, VariablesAreTriedInOrderSkippingEmptyOnes) {
    env.set("LANGUAGE", "");
    env.set("LC_ALL", "");
    env.set("LC_MESSAGES", "zh_HK.UTF-8");
    env.set("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(preferredAppLanguage(), "zh-Hant");
    env.set("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(preferredAppLanguage(), "zh-Hans");
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    EXPECT_EQ(preferredAppLanguage(), "ja");
}

}  // namespace
}  // namespace strido
