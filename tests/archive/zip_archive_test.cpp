/*
 * Exercises ZipArchive end to end against outside tools: archives it writes are checked with
 * python3's zipfile module and the unzip command, and archives built by python or the zip command
 * are extracted by it. Each ZipArchiveTest case gets a fresh mkdtemp folder under /tmp, which
 * TearDown removes. runPython writes every script into that folder as script.py, so scripts within
 * a test overwrite one another and run strictly one after another. RecordingDelegate collects the
 * error messages and overwrite questions ZipArchive sends, so tests can compare them with exact
 * strings. Cases cover passwords, size and entry limits, hostile entry names, corrupt data,
 * overwrite rules, name encodings and time stamps.
 */
#include "archive/zip_archive.h"
#include "text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace strido {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::writeText;

// Deleter for popen streams, so a unique_ptr closes them with pclose rather than fclose; the exit
// status that pclose returns is dropped.
struct PipeCloser {
    void operator()(std::FILE* f) const { pclose(f); }
};

// Runs a python3 script (written to a file so quoting stays simple) and returns what it printed.
std::string runPython(const fs::path& dir, const std::string& script) {
    const fs::path file = dir / "script.py";
    writeText(file, script);
    // stderr is merged into the pipe, so a python traceback ends up in the returned text and makes
    // the callers' equality checks fail with the error shown.
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(("python3 " + file.string() + " 2>&1").c_str(), "r"));
    std::string out;
    // Output is collected 512 bytes at a time until fread returns 0 at end of stream. The
    // unique_ptr closes the pipe when it leaves scope.
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

// Test delegate that appends every message and every path it is asked about, in call order. Its
// overwrite answer comes from allowOverwrite, which refuses by default.
class RecordingDelegate : public ZipArchiveDelegate {
public:
    void zipErrorMessage(const std::string& message) override { errors.push_back(message); }
    // Tests compare asked with the full joined output path, so ZipArchive is expected to pass that
    // path here, not the bare entry name.
    bool zipShouldOverwrite(const std::string& path) override {
        asked.push_back(path);
        return allowOverwrite;
    }
    std::vector<std::string> errors;
    std::vector<std::string> asked;
    bool allowOverwrite = false;
};

class ZipArchiveTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, so tmpl must be a writable array. A fatal failure here
    // means the test body does not run.
    void SetUp() override {
        char tmpl[] = "/tmp/strido-zip-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the whole temporary tree, including everything that extraction wrote inside it.
    void TearDown() override { fs::remove_all(dir); }

    // Builds an archive with python's zipfile; `entries` is python source for a list of (name, data) pairs.
    fs::path pythonZip(const std::string& entries, const std::string& name = "in.zip") {
        const fs::path zipPath = dir / name;
        // Every entry gets the fixed stamp 2001-02-03 04:05:06 through ZipInfo, and a name ending
        // in '/' becomes a folder entry. The entries text is pasted into the python source
        // unchanged, so it must be a valid python expression; this is why callers double their
        // backslashes twice.
        const std::string out = runPython(dir, "import zipfile\n"
                                               "with zipfile.ZipFile(r'" + zipPath.string() + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                               "    for n, d in " + entries + ":\n"
                                               "        z.writestr(zipfile.ZipInfo(n, (2001, 2, 3, 4, 5, 6)), d)\n"
                                               "print('made')\n");
        // The script prints made only after the with block has closed and written the archive, so
        // any other output means python failed. The check is non-fatal, and the path is returned
        // either way.
        EXPECT_EQ(out, "made\n");
        return zipPath;
    }

    fs::path dir;
};

TEST_F(ZipArchiveTest, WrittenArchiveIsReadByPythonWithNameContentAndTimeStamp) {
    const fs::path src = dir / "source.bin";
    std::string content;
    // Because 7 and 251 share no factor, the first 251 bytes hold each value 0 to 250 once and
    // then repeat; for example, i = 36 gives 252 % 251 = 1.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>((i * 7) % 251));
    writeText(src, content);
    // A fixed local time with an even number of seconds, which the MS-DOS fields keep exactly.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 5 is June; python later prints this stamp as
    // (2019, 6, 14, 13, 37, 42).
    t.tm_year = 2019 - 1900; t.tm_mon = 5; t.tm_mday = 14; t.tm_hour = 13; t.tm_min = 37; t.tm_sec = 42;
    // -1 lets mktime decide whether daylight time applies, so the stamp is the local wall-clock
    // time 13:37:42 whatever the season.
    t.tm_isdst = -1;
    const std::time_t mtime = std::mktime(&t);
    // utimes takes the access time and then the modification time; both are set to mtime with zero
    // microseconds.
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimes(src.c_str(), times), 0);

    ZipArchive zip;
    // The name ends in .gz, but the file is a zip archive; both readers below open it by content.
    ASSERT_TRUE(zip.createZipFile((dir / "dl.bin.gz").string()));
    ASSERT_TRUE(zip.addFileToZip(src.string(), "dl.bin"));
    ASSERT_TRUE(zip.closeZipFile());

    // testzip returns None when every entry's CRC matches. compress_type 8 is deflate, and the
    // length and SHA-1 of the read data must match the source.
    const std::string out = runPython(dir, "import zipfile, hashlib\n"
                                           "z = zipfile.ZipFile(r'" + (dir / "dl.bin.gz").string() + "')\n"
                                           "print(z.testzip())\n"
                                           "for i in z.infolist():\n"
                                           "    print(i.filename, i.date_time, i.compress_type, len(z.read(i)), hashlib.sha1(z.read(i)).hexdigest())\n");
    // Each print ends with a newline, so the expected string relies on the trailing newline of sha
    // to end the first output.
    const std::string sha = runPython(dir, "import hashlib\nprint(hashlib.sha1(open(r'" + src.string() + "','rb').read()).hexdigest())\n");
    EXPECT_EQ(out, "None\ndl.bin (2019, 6, 14, 13, 37, 42) 8 200000 " + sha);

    // unzip, another reader, lists the same entry and time.
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(("unzip -l " + (dir / "dl.bin.gz").string()).c_str(), "r"));
    std::string listing;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) listing.append(buf, n);
    // unzip -l shows minutes but not seconds, so only the time down to the minute is checked, with
    // unzip's own column spacing.
    EXPECT_NE(listing.find("200000  2019-06-14 13:37   dl.bin"), std::string::npos) << listing;
}

TEST_F(ZipArchiveTest, CreateReplacesAnExistingFile) {
    const fs::path target = dir / "out.zip";
    writeText(target, std::string(100000, 'x'));
    writeText(dir / "a.txt", "hello");
    ZipArchive zip;
    ASSERT_TRUE(zip.createZipFile(target.string()));
    ASSERT_TRUE(zip.addFileToZip((dir / "a.txt").string(), "a.txt"));
    ASSERT_TRUE(zip.closeZipFile());
    // The old 100000-byte file must be truncated, not written over in place. A one-entry archive
    // holding five bytes stays far below 1000 bytes, while a leftover tail would keep the size
    // near 100000.
    EXPECT_LT(fs::file_size(target), 1000u);
    EXPECT_EQ(runPython(dir, "import zipfile\nprint(zipfile.ZipFile(r'" + target.string() + "').namelist())\n"),
              "['a.txt']\n");
}

// Without createZipFile or unzipOpenFile, the write calls fail, unzipCloseFile still reports
// success and the listing is empty.
TEST_F(ZipArchiveTest, OperationsWithoutAnOpenArchive) {
    writeText(dir / "a.txt", "hello");
    ZipArchive zip;
    EXPECT_FALSE(zip.addFileToZip((dir / "a.txt").string(), "a.txt"));
    EXPECT_FALSE(zip.closeZipFile());
    EXPECT_TRUE(zip.unzipCloseFile());
    EXPECT_FALSE(zip.unzipFileTo((dir / "out").string(), true));
    EXPECT_TRUE(zip.getZipFileContents().empty());
    // Only a.txt remains in dir, so no output folder and no archive was created as a side effect.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}), std::vector<fs::path>{dir / "a.txt"});
}

TEST_F(ZipArchiveTest, AddingAMissingFileFailsAndLeavesNoEntry) {
    writeText(dir / "a.txt", "hello");
    ZipArchive zip;
    ASSERT_TRUE(zip.createZipFile((dir / "z.zip").string()));
    // The failed add must leave no half-written entry; python's namelist shows only the later
    // a.txt.
    EXPECT_FALSE(zip.addFileToZip((dir / "missing").string(), "missing"));
    EXPECT_TRUE(zip.addFileToZip((dir / "a.txt").string(), "a.txt"));
    ASSERT_TRUE(zip.closeZipFile());
    EXPECT_EQ(runPython(dir, "import zipfile\nprint(zipfile.ZipFile(r'" + (dir / "z.zip").string() + "').namelist())\n"),
              "['a.txt']\n");
}

// A file to pack is looked at before it is read: one past the byte bound (a sparse 4 GiB file here)
// is refused without its bytes being read, and leaves no entry.
TEST_F(ZipArchiveTest, AFileLargerThanTheBoundIsNotPacked) {
    writeText(dir / "a.txt", "hello");
    writeText(dir / "huge", "");
    // resize_file extends the empty file to 4 << 30 bytes without writing data, so on file systems
    // with sparse files the test uses almost no disk.
    std::filesystem::resize_file(dir / "huge", std::uint64_t{4} << 30);
    ZipArchive zip;
    // The arguments are the entry count, then the byte count, as in the limits table below. a.txt
    // holds exactly five bytes, so it sits at the bound and is packed.
    zip.setLimits(1, 5);
    ASSERT_TRUE(zip.createZipFile((dir / "z.zip").string()));
    // errno is cleared first, so the EFBIG check shows that addFileToZip itself set it.
    errno = 0;
    EXPECT_FALSE(zip.addFileToZip((dir / "huge").string(), "huge"));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(zip.addFileToZip((dir / "a.txt").string(), "a.txt")) << "a file at the bound is packed";
    ASSERT_TRUE(zip.closeZipFile());
    EXPECT_EQ(runPython(dir, "import zipfile\nprint(zipfile.ZipFile(r'" + (dir / "z.zip").string() + "').namelist())\n"),
              "['a.txt']\n");
}

TEST_F(ZipArchiveTest, PasswordArchivesInteroperateWithOtherTools) {
    std::string content = "the run list ";
    for (int i = 0; i < 5000; ++i) content += std::to_string(i);
    writeText(dir / "secret.txt", content);
    writeText(dir / "plain.txt", "open");
    ZipArchive zip;
    // The second argument to createZipFile is the password for the entries written until
    // closeZipFile.
    ASSERT_TRUE(zip.createZipFile((dir / "p.zip").string(), "pa55"));
    ASSERT_TRUE(zip.addFileToZip((dir / "secret.txt").string(), "secret.txt"));
    ASSERT_TRUE(zip.closeZipFile());
    // Closing cleared the password: the next archive is written in the clear.
    ASSERT_TRUE(zip.createZipFile((dir / "q.zip").string()));
    ASSERT_TRUE(zip.addFileToZip((dir / "plain.txt").string(), "plain.txt"));
    ASSERT_TRUE(zip.closeZipFile());
    // flag_bits & 1 is the zip encryption bit: it must be 1 for p.zip and 0 for q.zip, and the
    // decrypted data must equal the source.
    EXPECT_EQ(runPython(dir, "import zipfile\n"
                             "z = zipfile.ZipFile(r'" + (dir / "p.zip").string() + "')\n"
                             "print(z.infolist()[0].flag_bits & 1, z.read('secret.txt', pwd=b'pa55') == open(r'" +
                             (dir / "secret.txt").string() + "', 'rb').read())\n"
                             "q = zipfile.ZipFile(r'" + (dir / "q.zip").string() + "').infolist()[0]\n"
                             "print(q.flag_bits & 1)\n"),
              "1 True\n0\n");

    // An archive encrypted by the zip command, stored and deflated entries both.
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q -P pa55 z.zip secret.txt && zip -q -0 -P pa55 z.zip plain.txt").c_str()), 0);
    // z.zip comes from the zip command, with secret.txt deflated and plain.txt stored (-0), both
    // under pa55. Each archive extracts into its own good-<name> folder.
    for (const char* name : {"p.zip", "z.zip"}) {
        const fs::path out = dir / (std::string("good-") + name);
        ASSERT_TRUE(zip.unzipOpenFile((dir / name).string(), "pa55")) << name;
        EXPECT_TRUE(zip.unzipFileTo(out.string(), true)) << name;
        EXPECT_TRUE(zip.unzipCloseFile());
        EXPECT_EQ(readText(out / "secret.txt"), content) << name;
    }
    EXPECT_EQ(readText(dir / "good-z.zip/plain.txt"), "open");

    // Without a password an encrypted entry cannot be opened at all.
    RecordingDelegate delegate;
    // The delegate stays set on the same zip object, so it records errors for both of the failing
    // runs below.
    zip.setDelegate(&delegate);
    ASSERT_TRUE(zip.unzipOpenFile((dir / "p.zip").string()));
    EXPECT_FALSE(zip.unzipFileTo((dir / "none").string(), true));
    // The failure is reported once with the generic message, and no file is written for the entry.
    EXPECT_EQ(delegate.errors, std::vector<std::string>{"Error occurs"});
    EXPECT_FALSE(fs::exists(dir / "none/secret.txt"));
    zip.unzipCloseFile();

    // A wrong password is caught by the header check byte, or (one time in 256, as the format allows)
    // later by inflating or by the CRC; never is the data taken for good.
    delegate.errors.clear();
    ASSERT_TRUE(zip.unzipOpenFile((dir / "p.zip").string(), "wrong"));
    EXPECT_FALSE(zip.unzipFileTo((dir / "bad").string(), true));
    ASSERT_EQ(delegate.errors.size(), 1u);
    // Which of the three messages appears depends on the stage that caught the wrong key, so any
    // one of them is accepted, but only one.
    EXPECT_TRUE(delegate.errors[0] == "Error occurs" || delegate.errors[0] == "Failed to read zip file" ||
                delegate.errors[0] == "file was unzipped but failed crc check")
        << delegate.errors[0];
    // bad/secret.txt is not required to be absent; only its content is required to differ from the
    // true text.
    EXPECT_NE(readText(dir / "bad/secret.txt"), content);
}

TEST_F(ZipArchiveTest, ExtractsNestedBackslashNamesFoldersAndTimeStamps) {
    // In the C++ literal, four backslashes become two in the python source, which python reads as
    // one. The archive names therefore hold real backslashes, which ZipArchive is expected to list
    // and extract as forward slashes.
    const fs::path zipPath = pythonZip("[('sub\\\\inner\\\\a.txt', b'A'), ('plain.txt', b'P'), ('empty/', b''),"
                                       " ('win\\\\folder\\\\', b''), ('zero.bin', b'')]");
    ZipArchive zip;
    std::vector<std::vector<int>> progress;
    // The callback receives the percent, the entries done and the total. With five entries the
    // percent steps by 20, and folder entries count too.
    zip.setProgressBlock([&](int pct, int done, int total) { progress.push_back({pct, done, total}); });
    ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
    EXPECT_EQ(zip.numFiles(), 5);
    EXPECT_EQ(zip.getZipFileContents(),
              (std::vector<std::string>{"sub/inner/a.txt", "plain.txt", "empty/", "win/folder/", "zero.bin"}));
    const fs::path out = dir / "out";
    ASSERT_TRUE(zip.unzipFileTo(out.string(), true));
    ASSERT_TRUE(zip.unzipCloseFile());

    EXPECT_EQ(readText(out / "sub/inner/a.txt"), "A");
    EXPECT_EQ(readText(out / "plain.txt"), "P");
    EXPECT_TRUE(fs::is_directory(out / "empty"));
    EXPECT_TRUE(fs::is_empty(out / "empty"));
    EXPECT_TRUE(fs::is_directory(out / "win/folder"));
    EXPECT_TRUE(fs::is_regular_file(out / "zero.bin"));
    // unzippedFiles lists only the regular files written, in archive order; the two folder entries
    // are left out, though progress counts them.
    EXPECT_EQ(zip.unzippedFiles(), (std::vector<std::string>{(out / "sub/inner/a.txt").string(),
                                                               (out / "plain.txt").string(),
                                                               (out / "zero.bin").string()}));
    EXPECT_EQ(progress, (std::vector<std::vector<int>>{{20, 1, 5}, {40, 2, 5}, {60, 3, 5}, {80, 4, 5}, {100, 5, 5}}));

    std::tm t{};
    // tm_year 101 and tm_mon 1 mean February 2001: the stamp pythonZip puts on every entry, read
    // as local time.
    t.tm_year = 101; t.tm_mon = 1; t.tm_mday = 3; t.tm_hour = 4; t.tm_min = 5; t.tm_sec = 6; t.tm_isdst = -1;
    struct stat st {};
    ASSERT_EQ(stat((out / "plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&t));
}

// Each row gives the overWrite flag for unzipFileTo, whether a delegate is set and how it answers,
// and then the expected content and whether the delegate was asked.
struct OverwriteCase {
    const char* name;
    bool overWrite;
    bool withDelegate;
    bool delegateAllows;
    bool expectReplaced;
    bool expectAsked;
};

// Reuses the fixture's temporary folder and pythonZip, and adds the OverwriteCase parameter.
class ZipOverwriteTest : public ZipArchiveTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(ZipOverwriteTest, ExistingFileFollowsTheOverwriteRules) {
    const auto& c = GetParam();
    const fs::path zipPath = pythonZip("[('a.txt', b'new')]");
    const fs::path out = dir / "out";
    writeText(out / "a.txt", "old");
    RecordingDelegate delegate;
    delegate.allowOverwrite = c.delegateAllows;
    ZipArchive zip;
    if (c.withDelegate) zip.setDelegate(&delegate);
    ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
    EXPECT_TRUE(zip.unzipFileTo(out.string(), c.overWrite));
    EXPECT_EQ(readText(out / "a.txt"), c.expectReplaced ? "new" : "old");
    // A kept old file is not counted among the unzipped files, so the list holds one path only
    // when the file is replaced.
    EXPECT_EQ(zip.unzippedFiles().size(), c.expectReplaced ? 1u : 0u);
    EXPECT_EQ(delegate.asked, c.expectAsked ? std::vector<std::string>{(out / "a.txt").string()}
                                            : std::vector<std::string>{});
}

// The name lambda turns each row's name into the test name. The rows show that the flag replaces
// without asking, that a missing delegate replaces, and that otherwise the delegate's answer
// decides.
INSTANTIATE_TEST_SUITE_P(
    Rules, ZipOverwriteTest,
    ::testing::Values(OverwriteCase{"overwrite_flag_replaces_without_asking", true, true, false, true, false},
                      OverwriteCase{"no_flag_and_no_delegate_replaces", false, false, false, true, false},
                      OverwriteCase{"delegate_refuses_keeps_old_file", false, true, false, false, true},
                      OverwriteCase{"delegate_allows_replaces", false, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipArchiveTest, HostileNamesAreRefusedAndWriteNothingOutside) {
    // Each name tries to climb out of the target folder in its own way; "fine.txt" must still land.
    const fs::path absolute = dir / "abs.txt";
    // The list holds an absolute path, a plain climb, a climb hidden behind a folder, and two
    // backslash forms of the same tricks.
    const fs::path zipPath = pythonZip("[('../up.txt', b'x'), ('" + absolute.string() + "', b'x'), ('a/../../up2.txt', b'x'),"
                                       " ('..\\\\up3.txt', b'x'), ('sub\\\\..\\\\..\\\\up4.txt', b'x'), ('fine.txt', b'ok')]");
    // out sits two levels deep, so a name that climbs one or two levels would land in dir/deep or
    // in dir, and both are checked below.
    const fs::path out = dir / "deep/out";
    fs::create_directories(out);
    RecordingDelegate delegate;
    ZipArchive zip;
    zip.setDelegate(&delegate);
    ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
    // A refused entry makes the result false, yet extraction goes on and still writes fine.txt.
    EXPECT_FALSE(zip.unzipFileTo(out.string(), true));
    EXPECT_EQ(readText(out / "fine.txt"), "ok");
    EXPECT_EQ(zip.unzippedFiles(), std::vector<std::string>{(out / "fine.txt").string()});
    for (const char* p : {"deep/up.txt", "up2.txt", "deep/up2.txt", "deep/up3.txt", "deep/up4.txt", "up4.txt"}) {
        EXPECT_FALSE(fs::exists(dir / p)) << p;
    }
    EXPECT_FALSE(fs::exists(absolute));
    // The absolute name must not be written under out either, as would happen if only its leading
    // slash were stripped.
    EXPECT_FALSE(fs::exists(out / absolute.relative_path()));
    ASSERT_EQ(delegate.errors.size(), 5u);
    EXPECT_EQ(delegate.errors[0], "Refused entry outside the target folder: ../up.txt");
    EXPECT_EQ(delegate.errors[3], "Refused entry outside the target folder: ../up3.txt");
}

// The bounds count what the data gives, not what the archive claims: python writes true sizes, but a
// bomb could lie, and the count would still stop it.
TEST_F(ZipArchiveTest, LimitsStopAnArchiveOfTooManyEntriesOrBytes) {
    // The entries hold 3000, 3000 and 1 bytes, for a total of 6001 in three entries.
    const fs::path zipPath = pythonZip("[('a.txt', b'x' * 3000), ('b.txt', b'y' * 3000), ('c.txt', b'z')]");
    const struct {
        const char* name;
        std::uint64_t maxEntries;
        std::uint64_t maxBytes;
        bool exceeded;
        std::vector<std::string> written;
    } rows[] = {
        {"within both", 3, 6001, false, {"a.txt", "b.txt", "c.txt"}},
        {"one entry too many", 2, 1u << 20, true, {}},
        // The second file passes the bound part-way and stops the extraction there.
        {"one byte too many", 3, 5999, true, {"a.txt", "b.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = dir / row.name;
        fs::create_directories(out);
        RecordingDelegate delegate;
        ZipArchive zip;
        zip.setDelegate(&delegate);
        zip.setLimits(row.maxEntries, row.maxBytes);
        ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
        // The result is true only when no limit was hit, and limitExceeded reports the same case.
        EXPECT_EQ(zip.unzipFileTo(out.string(), true), !row.exceeded);
        EXPECT_EQ(zip.limitExceeded(), row.exceeded);
        std::vector<std::string> written;
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            written.push_back(entry.path().filename().string());
            bytes += fs::file_size(entry.path());
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, row.written);
        // The bytes on disk never exceed the bound; for the third row this means the partial b.txt
        // holds at most 2999 bytes.
        EXPECT_LE(bytes, row.maxBytes);
        EXPECT_EQ(delegate.errors.empty(), !row.exceeded);
    }
}

TEST_F(ZipArchiveTest, CorruptArchives) {
    RecordingDelegate delegate;
    ZipArchive zip;
    zip.setDelegate(&delegate);

    writeText(dir / "junk.zip", "this is not a zip archive at all");
    // The exact error list checked after the next case shows that this failed open sends no
    // delegate message.
    EXPECT_FALSE(zip.unzipOpenFile((dir / "junk.zip").string()));

    // Stored (uncompressed) data with one byte flipped: the data reads fine but the CRC no longer matches.
    const fs::path stored = dir / "stored.zip";
    // The flipped byte lies 500 bytes past the first AAAA, inside a.txt's 1000 stored bytes, and
    // turns 0x41 into 0x40. Stored data has no compression that could fail, so only the CRC check
    // can notice.
    runPython(dir, "import zipfile\n"
                   "with zipfile.ZipFile(r'" + stored.string() + "', 'w', zipfile.ZIP_STORED) as z:\n"
                   "    z.writestr('a.txt', b'A' * 1000)\n"
                   "    z.writestr('b.txt', b'B' * 10)\n"
                   "d = bytearray(open(r'" + stored.string() + "', 'rb').read())\n"
                   "d[d.index(b'AAAA') + 500] = 0x41 ^ 1\n"
                   "open(r'" + stored.string() + "', 'wb').write(d)\n");
    std::vector<int> done;
    zip.setProgressBlock([&](int, int filesDone, int) { done.push_back(filesDone); });
    ASSERT_TRUE(zip.unzipOpenFile(stored.string()));
    EXPECT_FALSE(zip.unzipFileTo((dir / "o1").string(), true));
    EXPECT_EQ(delegate.errors, std::vector<std::string>{"file was unzipped but failed crc check"});
    EXPECT_EQ(done, std::vector<int>{1}) << "the failed entry still counts as done, the next one never starts";
    EXPECT_FALSE(fs::exists(dir / "o1/b.txt")) << "extraction stops after a CRC failure";
    zip.unzipCloseFile();

    // Deflated data overwritten with garbage: inflating fails.
    delegate.errors.clear();
    const fs::path deflated = dir / "deflated.zip";
    // seed(1) makes the 20000 random bytes the same on every run; such data barely compresses.
    runPython(dir, "import zipfile, random\n"
                   "random.seed(1)\n"
                   "data = bytes(random.getrandbits(8) for _ in range(20000))\n"
                   "with zipfile.ZipFile(r'" + deflated.string() + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "    z.writestr('a.bin', data)\n"
                   "d = bytearray(open(r'" + deflated.string() + "', 'rb').read())\n"
                   "d[30 + len('a.bin')] = 0x07  # a deflate block of the reserved type\n"
                   "open(r'" + deflated.string() + "', 'wb').write(d)\n");
    // Offset 30 plus the name length is where the data starts, provided the local header has no
    // extra field. 0x07 sets the final-block bit and block type 3, which is reserved, so inflating
    // fails on the first block.
    ASSERT_TRUE(zip.unzipOpenFile(deflated.string()));
    EXPECT_FALSE(zip.unzipFileTo((dir / "o2").string(), true));
    ASSERT_FALSE(delegate.errors.empty());
    // Only the first message is checked, since more may follow it.
    EXPECT_EQ(delegate.errors.front(), "Failed to read zip file");
}

TEST_F(ZipArchiveTest, OutputThatCannotBeCreatedSkipsTheEntryOnly) {
    const fs::path zipPath = pythonZip("[('blocked', b'x'), ('next.txt', b'n')]");
    const fs::path out = dir / "out";
    // The folder takes the entry's name, so opening the output file fails.
    fs::create_directories(out / "blocked");  // a folder where the file should go
    RecordingDelegate delegate;
    ZipArchive zip;
    zip.setDelegate(&delegate);
    ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
    // The result stays true: an entry whose output cannot be opened is reported and skipped, and
    // next.txt is still written.
    EXPECT_TRUE(zip.unzipFileTo(out.string(), true));
    EXPECT_EQ(delegate.errors, std::vector<std::string>{"Failed to open output file for writing"});
    EXPECT_EQ(readText(out / "next.txt"), "n");
}

TEST_F(ZipArchiveTest, LinkInTheTargetFolderIsNotWrittenThrough) {
    const fs::path zipPath = pythonZip("[('run.sh', b'payload'), ('next.txt', b'n')]");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    writeText(dir / "victim", "keep me");
    // out/run.sh is a symlink to a file outside out that holds known text.
    fs::create_symlink(dir / "victim", out / "run.sh");
    RecordingDelegate delegate;
    ZipArchive zip;
    zip.setDelegate(&delegate);
    ASSERT_TRUE(zip.unzipOpenFile(zipPath.string()));
    // The result is not checked; the test is about the file behind the link and the reported
    // message.
    zip.unzipFileTo(out.string(), true);
    EXPECT_EQ(readText(dir / "victim"), "keep me") << "the entry was written through the link";
    EXPECT_EQ(delegate.errors, std::vector<std::string>{"Failed to open output file for writing"});
    EXPECT_EQ(readText(out / "next.txt"), "n");
}

TEST_F(ZipArchiveTest, NonUtf8NameEncodingRoundTrips) {
    writeText(dir / "a.txt", "x");
    ZipArchive zip;
    // The encoding applies to entry names: the UTF-8 name given to addFileToZip is converted when
    // written and converted back when extracted.
    zip.setStringEncoding("CP437");
    ASSERT_TRUE(zip.createZipFile((dir / "e.zip").string()));
    ASSERT_TRUE(zip.addFileToZip((dir / "a.txt").string(), "caf\xc3\xa9.txt"));
    ASSERT_TRUE(zip.closeZipFile());
    // python reads names without the UTF-8 flag as CP437.
    EXPECT_EQ(runPython(dir, "import zipfile\nprint(ascii(zipfile.ZipFile(r'" + (dir / "e.zip").string() + "').namelist()))\n"),
              "['caf\\xe9.txt']\n");
    ASSERT_TRUE(zip.unzipOpenFile((dir / "e.zip").string()));
    ASSERT_TRUE(zip.unzipFileTo((dir / "o").string(), true));
    EXPECT_TRUE(fs::exists(dir / "o/caf\xc3\xa9.txt"));
}

// A name in a stateful encoding ends in the encoding's initial state, so other tools read it whole.
TEST_F(ZipArchiveTest, StatefulNameEncodingEndsWithItsShiftBack) {
    writeText(dir / "a.txt", "x");
    ZipArchive zip;
    zip.setStringEncoding("ISO-2022-JP");
    ASSERT_TRUE(zip.createZipFile((dir / "j.zip").string()));
    ASSERT_TRUE(zip.addFileToZip((dir / "a.txt").string(), "\xe6\x97\xa5"));
    ASSERT_TRUE(zip.closeZipFile());
    ASSERT_TRUE(zip.unzipOpenFile((dir / "j.zip").string()));
    // Here the listing returns the name bytes as stored, ending in the escape that the test name
    // calls the shift back. Extraction still writes the file under the UTF-8 name.
    EXPECT_EQ(zip.getZipFileContents(), std::vector<std::string>{"\x1b$BF|\x1b(B"});
    ASSERT_TRUE(zip.unzipFileTo((dir / "o").string(), true));
    EXPECT_EQ(readText(dir / "o/\xe6\x97\xa5"), "x");
}

TEST(ZipArchiveDate, Date1980IsLocalMidnight) {
    // date1980 yields a system_clock time point; it is turned into time_t and then broken down as
    // local time.
    const std::time_t t = std::chrono::system_clock::to_time_t(ZipArchive::date1980());
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_year, 80);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
    // The sum is zero only if hour, minute and second are all zero, since none of them is
    // negative.
    EXPECT_EQ(local.tm_hour + local.tm_min + local.tm_sec, 0);
}

}  // namespace
}  // namespace strido
