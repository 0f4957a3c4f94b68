/*
 * Checks the language lookup against string tables that each test writes into a temporary resource
 * folder, and once against the project's own tables. The fixture points STRIDORUN_RESOURCE_DIR at
 * that folder and catches log lines, then restores the variable and removes the folder.
 * setLanguage loads a table, and get, mainString and formatText read from it.
 */
#include "lang/format_text.h"
#include "lang/tarnic_language.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace strido {
namespace {

// A resource folder of the test's own, named by STRIDORUN_RESOURCE_DIR while the test runs.
class TarnicLanguageTest : public ::testing::Test {
protected:
    TarnicLanguageTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "strido-lang-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's actual name.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        resources_ = pattern;
        // Any earlier value is kept, so the destructor can put it back rather than leave this
        // test's folder set.
        if (const char* old = std::getenv("STRIDORUN_RESOURCE_DIR")) oldResourceDir_ = old;
        ::setenv("STRIDORUN_RESOURCE_DIR", resources_.c_str(), 1);
        Log::setSink([this](const std::string& line) { log_.push_back(line); });
    }
    ~TarnicLanguageTest() override {
        // The sink captures this fixture, so it is cleared before log_ goes away.
        Log::setSink({});
        if (oldResourceDir_) {
            ::setenv("STRIDORUN_RESOURCE_DIR", oldResourceDir_->c_str(), 1);
        } else {
            ::unsetenv("STRIDORUN_RESOURCE_DIR");
        }
        std::filesystem::remove_all(resources_);
    }

    void writeTable(const std::string& code, const std::string& content) {
        std::filesystem::create_directories(resources_ + "/" + code + ".lproj");
        std::ofstream(resources_ + "/" + code + ".lproj/Localizable.json") << content;
    }
    // Without the variable, lookups read the project's shipped tables, which the last test relies
    // on.
    void useProjectResources() { ::unsetenv("STRIDORUN_RESOURCE_DIR"); }

    std::string resources_;
    std::optional<std::string> oldResourceDir_;
    std::vector<std::string> log_;
};

TEST_F(TarnicLanguageTest, LooksUpTheChosenLanguageAndLogsIt) {
    writeTable("en", R"({"OK": "OK", "Cancel": "Cancel"})");
    writeTable("ja", R"({"OK": "OK", "Cancel": "キャンセル"})");
    TarnicLanguage::setLanguage("ja");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "キャンセル");
    // setLanguage logs the chosen code once.
    EXPECT_EQ(log_, std::vector<std::string>{"preferredLang: ja"});

    TarnicLanguage::setLanguage("en");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "Cancel") << "a later call replaces the table";
}

TEST_F(TarnicLanguageTest, MissingEntryShowsTheAlternateOrTheKey) {
    writeTable("en", R"({"OK": "Fine", "CantFindDevice": "No watch"})");
    TarnicLanguage::setLanguage("en");
    // With no entry and no alternate, the key itself is shown; an empty alternate counts as none.
    EXPECT_EQ(TarnicLanguage::get("MoreDevice"), "MoreDevice");
    EXPECT_EQ(TarnicLanguage::get("MoreDevice", std::string("Alternate")), "Alternate");
    EXPECT_EQ(TarnicLanguage::get("MoreDevice", std::string("")), "MoreDevice");
    EXPECT_EQ(TarnicLanguage::get("OK", std::string("OK")), "Fine") << "the entry wins over the alternate";
}

TEST_F(TarnicLanguageTest, MissingLanguageFolderYieldsEmptyTexts) {
    writeTable("en", R"({"OK": "OK"})");
    // An unknown code, and codes that are empty, climb out of the folder or end in a slash, all
    // find no table; then even an alternate gives way to an empty text.
    for (const char* code : {"fr", "../en", "", "en/"}) {
        TarnicLanguage::setLanguage(code);
        EXPECT_EQ(TarnicLanguage::get("OK"), "") << "code \"" << code << "\"";
        EXPECT_EQ(TarnicLanguage::get("OK", std::string("OK")), "") << "code \"" << code << "\"";
    }
}

TEST_F(TarnicLanguageTest, UnreadableTableShowsKeys) {
    // The JSON is cut short, so the whole table is unusable and keys are shown.
    writeTable("ja", R"({"OK": "OK", "Cancel": )");
    TarnicLanguage::setLanguage("ja");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "Cancel");

    writeTable("ja", R"({"Cancel": 5, "OK": "了解"})");
    TarnicLanguage::setLanguage("ja");
    EXPECT_EQ(TarnicLanguage::get("Cancel"), "Cancel") << "entries that are not text are left out";
    EXPECT_EQ(TarnicLanguage::get("OK"), "了解");
}

TEST_F(TarnicLanguageTest, MainStringFallsBackToEnglishThenToTheKey) {
    writeTable("en", R"({"Serial Port Connected": "Port connected"})");
    writeTable("ja", R"({"Serial Port Connected": "接続されました"})");
    // "none" has no folder, so mainString turns to the English table, and then to the key when
    // English lacks the entry too.
    TarnicLanguage::setLanguage("none");
    EXPECT_EQ(TarnicLanguage::mainString("Serial Port Connected"), "Port connected");
    EXPECT_EQ(TarnicLanguage::mainString("Serial Port Disconnected"), "Serial Port Disconnected");
    TarnicLanguage::setLanguage("ja");
    EXPECT_EQ(TarnicLanguage::mainString("Serial Port Connected"), "接続されました");
    // With English gone as well, only the key is left.
    std::filesystem::remove_all(resources_ + "/en.lproj");
    TarnicLanguage::setLanguage("none");
    EXPECT_EQ(TarnicLanguage::mainString("Serial Port Connected"), "Serial Port Connected");
}

TEST_F(TarnicLanguageTest, ProjectTablesFillTheirFormats) {
    useProjectResources();
    TarnicLanguage::setLanguage("zh-Hans");
    EXPECT_EQ(formatText(TarnicLanguage::get("LoadPercent"), 42), "正在从手表读取运动数据：42%");
    TarnicLanguage::setLanguage("en");
    EXPECT_EQ(formatText(TarnicLanguage::mainString("Serial Port %@ was connected to your Mac."), "SLAB_USBtoUART"),
              "Serial port SLAB_USBtoUART was connected to your computer.");
    EXPECT_EQ(formatText(TarnicLanguage::get("NewVerMsg"), "1.2.0"),
              "StridoRun 1.2.0 is ready to download. Install it now?");
}

}  // namespace
}  // namespace strido
