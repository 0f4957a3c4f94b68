/*
 * Tests FolderFile's guarded file access and Log's line cleaning. open, readAll and copy refuse
 * symbolic links, FIFOs, folders and devices, and report ELOOP, ENXIO, EFBIG or ENOENT through
 * errno; reason turns those codes into words. Each table row clears errno first, so a stale value
 * cannot pass the check.
 */
#include "core/folder_file.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "temp_dir.h"
#include "text_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace strido {
namespace {

namespace fs = std::filesystem;

// Whatever stands at a name the program uses: only a regular file opens, and nothing waits (a FIFO
// opened without O_NONBLOCK would block until another program opened its other end).
TEST(FolderFile, OnlyARegularFileOpensAndNothingWaits) {
    test::TempDir dir("strido-folder-file");
    std::ofstream(dir.file("file")) << "data";
    fs::create_symlink(dir.file("file"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    const struct {
        const char* name;
        const char* entry;
        int flags;
        int error;  // 0: opens
    } rows[] = {
        {"regular file for reading", "file", O_RDONLY, 0},
        {"regular file for appending", "file", O_WRONLY | O_APPEND, 0},
        {"new file", "new", O_WRONLY | O_CREAT | O_TRUNC, 0},
        {"link for reading", "link", O_RDONLY, ELOOP},
        {"link for writing", "link", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"FIFO for reading", "fifo", O_RDONLY, ENXIO},
        {"FIFO for writing", "fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
        {"folder for reading", "folder", O_RDONLY, ENXIO},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        errno = 0;
        const UniqueFd fd(FolderFile::open(dir.file(row.entry), row.flags));
        EXPECT_EQ(fd.valid(), row.error == 0);
        if (row.error != 0) {
            EXPECT_EQ(errno, row.error);
            continue;
        }
        // A successful open leaves O_NONBLOCK cleared and close-on-exec set, so the descriptor
        // blocks as usual and is not inherited across exec.
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads and writes block again";
        EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    // The link rows are refused before any O_TRUNC reaches the file the link points to, which this
    // read confirms.
    EXPECT_EQ(test::readText(dir.file("file")), "data") << "the link's target was truncated";
    EXPECT_NE(FolderFile::reason(ELOOP).find("symbolic link"), std::string::npos);
    EXPECT_NE(FolderFile::reason(ENXIO).find("not a regular file"), std::string::npos);
}

// A file read whole is looked at first: one past the bound, however it is made (a sparse file, a device
// that never ends), is refused before its bytes are read, so it costs no memory.
TEST(FolderFile, ReadAllTakesOnlyARegularFileWithinItsBound) {
    test::TempDir dir("strido-folder-file");
    std::ofstream(dir.file("small")) << "0123456789";
    std::ofstream(dir.file("empty"));
    std::ofstream(dir.file("sparse"));
    // Resizing to 4 GiB makes a sparse file whose size alone is over the 1 MiB bound, so refusing
    // it by size reads none of its bytes.
    fs::resize_file(dir.file("sparse"), std::uint64_t{4} << 30);
    fs::create_symlink(dir.file("small"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The rows test the bound exactly: 10 bytes pass with a bound of 10 and fail with EFBIG at 9.
    // /dev/zero and the unwritten FIFO are refused with ENXIO as not regular, so neither is read.
    const struct {
        const char* name;
        std::string path;
        std::uint64_t bound;
        int error;  // 0: read whole
    } rows[] = {
        {"at the bound", dir.file("small"), 10, 0},
        {"empty", dir.file("empty"), 10, 0},
        {"one past the bound", dir.file("small"), 9, EFBIG},
        {"4 GiB sparse file", dir.file("sparse"), 1 << 20, EFBIG},
        {"endless device", "/dev/zero", 1 << 20, ENXIO},
        {"link to a small file", dir.file("link"), 10, ELOOP},
        {"FIFO nobody writes", dir.file("fifo"), 10, ENXIO},
        {"missing", dir.file("missing"), 10, ENOENT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        errno = 0;
        const auto data = FolderFile::readAll(row.path, row.bound);
        if (row.error == 0) {
            ASSERT_TRUE(data.has_value()) << std::strerror(errno);
            // A successful read must match the file's contents byte for byte, the empty file
            // included.
            EXPECT_EQ(std::string(data->begin(), data->end()), test::readText(row.path));
        } else {
            EXPECT_FALSE(data.has_value());
            EXPECT_EQ(errno, row.error) << std::strerror(errno);
        }
    }
}

TEST(FolderFile, CopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    test::TempDir dir("strido-folder-file");
    std::ofstream(dir.file("source")) << "image";
    std::ofstream(dir.file("victim")) << "keep me";
    fs::create_symlink(dir.file("victim"), dir.file("target"));
    // Links at both target and target.part point at victim; victim still holding keep me shows
    // that neither link was written through.
    fs::create_symlink(dir.file("victim"), dir.file("target.part"));

    std::string why;
    ASSERT_TRUE(FolderFile::copy(dir.file("source"), dir.file("target"), &why)) << why;
    EXPECT_EQ(test::readText(dir.file("victim")), "keep me");
    EXPECT_EQ(test::readText(dir.file("target")), "image");
    // After the copy, a regular file stands at target: the link was replaced, not followed.
    EXPECT_TRUE(FolderFile::isRegular(dir.file("target")));

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FolderFile::copy(dir.file("fifo"), dir.file("target"), &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    EXPECT_EQ(test::readText(dir.file("target")), "image");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The entry count shows that the refused copy left no partial file next to target.
    EXPECT_EQ(entries, 5u) << "a partial copy was left behind";
}

// One log entry is one line: text from outside cannot forge a line of its own or drive a terminal.
TEST(Log, AnEntryIsOneLineWithoutControls) {
    std::vector<std::string> lines;
    const Log::Sink previous = Log::setSink([&](const std::string& line) { lines.push_back(line); });
    Log::line("answer: ok\nINJECTED LINE\r\x1b[2J\xE2\x80\xAE");
    Log::setSink(previous);
    // Each newline, carriage return and escape, and the trailing multi-byte sequence, becomes one
    // ?. The entry stays a single line, and the terminal sequence loses its lead byte.
    EXPECT_EQ(lines, std::vector<std::string>{"answer: ok?INJECTED LINE??[2J?"});
}

}  // namespace
}  // namespace strido
