/*
 * Tests the settings file reader and writer against property lists that python's plistlib writes
 * and reads. Saves produce an owner-only XML list that replaces the old file whole and leaves no
 * temporary, even when they fail. Loads accept XML and binary lists and keep only string values. A
 * file that is unusable, expands far beyond its size, holds a NUL in a key or is not a regular
 * file loads as nothing, without hanging or aborting.
 */
#include "settings/setting_file.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace strido {
namespace {

using Dict = std::map<std::string, std::string>;

// Writes a property list with python's plistlib, a reader and writer independent of ours.
void writeWithPython(const std::string& path, const std::string& pythonValue, bool binary) {
    // The value is python source spliced into the script. The path goes in through argv, so it
    // needs no quoting inside python.
    const std::string script = "import plistlib,sys; plistlib.dump(" + pythonValue + ", open(sys.argv[1],'wb'), fmt=" +
                               (binary ? "plistlib.FMT_BINARY" : "plistlib.FMT_XML") + ")";
    ASSERT_TRUE(test::runCommand("python3 -c " + test::shellQuote(script) + " " + test::shellQuote(path)));
}

// The file as python's plistlib reads it, one "key=value" line per entry in key order.
std::optional<std::string> readWithPython(const std::string& path) {
    const std::string script =
        "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
        "sys.stdout.write(''.join(k+'='+d[k]+'\\n' for k in sorted(d)))";
    return test::runCommand("python3 -c " + test::shellQuote(script) + " " + test::shellQuote(path));
}

class SettingFileTest : public ::testing::Test {
protected:
    std::string path() const { return dir.path() + "/setting.plst"; }
    test::TempDir dir;
};

TEST_F(SettingFileTest, SavedFileIsAnOwnerOnlyPlistAnotherToolReads) {
    // odd holds XML-special characters, both quote kinds and non-ASCII text, to check escaping and
    // UTF-8 handling.
    const Dict dict{{"account", "runner@example.com"}, {"isChinaVer", "false"}, {"odd", "a&b<c>\"'é漢"}};
    // An older file with mode 0644 shows that save sets 0600 instead of keeping the old mode.
    test::writeText(path(), "old content");
    ::chmod(path().c_str(), 0644);

    ASSERT_TRUE(SettingFile::save(path(), dict));

    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readWithPython(path()), "account=runner@example.com\nisChinaVer=false\nodd=a&b<c>\"'é漢\n");
    EXPECT_EQ(SettingFile::load(path()), dict);
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"setting.plst"}) << "no temporary left";
}

TEST_F(SettingFileTest, FailedReplaceLeavesOldContentAndNoTemporary) {
    // A directory sits where the file should go, so the final replacement must fail while the
    // directory's contents survive.
    std::filesystem::create_directories(path());
    test::writeText(path() + "/keep", "kept");
    test::LogCapture log;

    EXPECT_FALSE(SettingFile::save(path(), Dict{{"account", "a"}}));
    EXPECT_EQ(test::readText(path() + "/keep"), "kept");
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"setting.plst"});
    EXPECT_TRUE(log.contains("Unable to save settings"));

    // A missing parent folder also makes save fail; it is not created.
    EXPECT_FALSE(SettingFile::save(dir.path() + "/missing-folder/setting.plst", Dict{}));
}

TEST_F(SettingFileTest, BinaryPlistFromAnotherToolLoads) {
    writeWithPython(path(), "{'account':'bin@example.com','engineering':'on','count':3,'flag':True}", true);
    // bplist00 is the binary property list signature, which confirms that python wrote the binary
    // form.
    ASSERT_EQ(test::readText(path()).substr(0, 8), "bplist00");
    EXPECT_EQ(SettingFile::load(path()), (Dict{{"account", "bin@example.com"}, {"engineering", "on"}}))
        << "entries that are not strings are left out";
}

TEST_F(SettingFileTest, UnusableFilesLoadAsNothing) {
    std::string validXml;
    {
        ASSERT_TRUE(SettingFile::save(path(), Dict{{"account", "someone@example.com"}, {"isChinaVer", "true"}}));
        // Output of our own writer, cut in half below to make a broken XML case.
        validXml = test::readText(path());
    }
    writeWithPython(path(), "{'account':'someone@example.com','isChinaVer':'true'}", true);
    const std::string validBinary = test::readText(path());

    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"truncated XML", validXml.substr(0, validXml.size() / 2)},
        {"truncated binary", validBinary.substr(0, validBinary.size() - 12)},
        {"binary header only", "bplist00"},
        {"not a plist", "account = someone\n"},
        {"random bytes", std::string("\x00\xff\x13\x37garbage\x01", 12)},
        {"XML array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"XML string", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
    };
    for (const auto& [name, content] : cases) {
        test::writeText(path(), content);
        EXPECT_EQ(SettingFile::load(path()), std::nullopt) << name;
    }
    EXPECT_EQ(SettingFile::load(dir.path() + "/no-such-file"), std::nullopt);
}

// A binary list whose top dictionary holds "account" = an array of `fanOut` references to an array of
// `fanOut` references ... (`levels` arrays) to one 14-byte string: every level multiplies what a reader
// that copies each reference builds.
std::string sharedReferenceList(int levels, std::uint16_t fanOut) {
    // Object indices follow the order of the offsets. The key is at 0, the string at 1, array k at
    // 2+k and the dictionary last.
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    const auto putBig = [&out](std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "\x57" "account";
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "\x5E" "xxxxxxxxxxxxxx";
    for (int level = 0; level < levels; ++level) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += "\xAF\x11";
        putBig(fanOut, 2);
        // Each array refers fanOut times to the object just before it, offsets.size()-2 once its
        // own offset is pushed. The first array refers to the string at 1, and the second to the
        // first array at 2.
        for (std::uint16_t i = 0; i < fanOut; ++i) putBig(offsets.size() - 2, 2);
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "\xD1";
    putBig(0, 2);
    // The single entry maps key object 0 to object levels+1, the outermost array.
    putBig(offsets.size() - 2, 2);
    const std::size_t tableStart = out.size();
    for (const auto offset : offsets) putBig(offset, 4);
    // Binary plist trailer: six unused bytes, offset size 4, reference size 2, then the object
    // count, the top object (the dictionary, last) and the offset table position, each as an
    // 8-byte big-endian value.
    out.append(6, '\0');
    out.push_back(4);
    out.push_back(2);
    putBig(offsets.size(), 8);
    putBig(offsets.size() - 1, 8);
    putBig(tableStart, 8);
    return out;
}

TEST_F(SettingFileTest, BinaryListsThatExpandFarBeyondTheirSizeAreRefused) {
    const struct {
        const char* name;
        int levels;
        std::uint16_t fanOut;
        bool loads;
    } rows[] = {
        {"a little sharing is read", 2, 10, true},
        {"12 KB that stands for a billion strings", 3, 2000, false},
        {"references nested deeper than any settings file", 40, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::writeText(path(), sharedReferenceList(row.levels, row.fanOut));
        const auto loaded = SettingFile::load(path());
        EXPECT_EQ(loaded.has_value(), row.loads);
        if (loaded) {
            // The load succeeds, but the account is not a string, so it is dropped and the map is
            // left empty.
            EXPECT_TRUE(loaded->empty()) << "the account is an array, not a string";
        }
    }
}

TEST_F(SettingFileTest, BinaryKeyHoldingANulIsRefusedRatherThanAbortingTheReader) {
    // Found by fuzzing: libplist asserts on such a key, which ended the program at start.
    writeWithPython(path(), "{'acc\\x00ount':'x','engineering':'on'}", true);
    EXPECT_EQ(SettingFile::load(path()), std::nullopt);
}

TEST_F(SettingFileTest, OnlyRegularFilesAreRead) {
    // A FIFO with no writer would block the start for ever; a device would feed it without end.
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    // Loading on its own thread lets the test give up after 5 seconds instead of blocking itself.
    auto loading = std::async(std::launch::async, [this] { return SettingFile::load(path()); });
    const bool finished = loading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) ::close(::open(path().c_str(), O_WRONLY | O_NONBLOCK));  // lets the stuck reader go
    // If the load hung, the assertion returns, and the async future's destructor still waits for
    // the thread. That is why the reader is released first.
    ASSERT_TRUE(finished) << "reading a FIFO hung";
    EXPECT_EQ(loading.get(), std::nullopt);

    std::filesystem::remove(path());
    // A symlink to /dev/zero is refused too, so the check looks at what the link points to.
    std::filesystem::create_symlink("/dev/zero", path());
    EXPECT_EQ(SettingFile::load(path()), std::nullopt);
}

TEST_F(SettingFileTest, SaveGivesTheReasonItFailed) {
    std::filesystem::create_directories(path());
    std::string why;
    EXPECT_FALSE(SettingFile::save(path(), Dict{{"account", "a"}}, &why));
    // The reason carries the system's text for EISDIR.
    EXPECT_NE(why.find("Is a directory"), std::string::npos) << why;
}

}  // namespace
}  // namespace strido
