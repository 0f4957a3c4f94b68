#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_archive_delegate.h"
#include "core/delegate_ref.h"

namespace strido {

// Errors: each operation returns false when it failed and gives the reason in words to the delegate's
// zipErrorMessage.
//
// One ZIP archive being written or one being read, over minizip. Adds entry naming, time stamps,
// overwrite rules, folder creation, progress and error texts; compression and CRCs are minizip's.
class ZipArchive {
public:
    // Told after each extracted entry: percentage done, entries done, entries in the archive.
    using ProgressBlock = std::function<void(int percentage, int filesDone, int numFiles)>;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Writing: create (replacing any file at the path), add files, close.
    bool createZipFile(const std::string& zipFile);
    bool createZipFile(const std::string& zipFile, const std::string& password);
    bool addFileToZip(const std::string& file, const std::string& newname);
    bool closeZipFile();

    // Reading: open, extract, close.
    bool unzipOpenFile(const std::string& zipFile);
    bool unzipOpenFile(const std::string& zipFile, const std::string& password);
    // Extracts every entry below `path`. Entries whose names would land outside `path` (absolute names,
    // ".." steps) are refused with an error text, nothing is written for them, and the result is false.
    bool unzipFileTo(const std::string& path, bool overWrite);
    bool unzipCloseFile();
    // Bounds the next extractions: an archive of more entries is refused before anything is written,
    // and extraction stops, false, once the files written pass `maxBytes` in all. A file larger than
    // `maxBytes` is not packed either (addFileToZip fails, errno EFBIG). Unbounded by default.
    void setLimits(std::uint64_t maxEntries, std::uint64_t maxBytes);
    // Whether the last extraction stopped at one of those bounds.
    bool limitExceeded() const { return limitExceeded_; }
    // Entry names of the open archive with backslashes turned into slashes.
    std::vector<std::string> getZipFileContents();

    // Midnight, 1 January 1980, local time: the earliest time a ZIP entry can carry.
    static std::chrono::system_clock::time_point date1980();

    int numFiles() const { return numFiles_; }
    const std::vector<std::string>& unzippedFiles() const { return unzippedFiles_; }

    void setDelegate(ZipArchiveDelegate* delegate) { delegate_.reset(delegate); }
    void setProgressBlock(ProgressBlock block) { progressBlock_ = std::move(block); }
    // Encoding of entry names as iconv knows it ("UTF-8" by default, e.g. "CP437", "ISO-8859-1").
    void setStringEncoding(const std::string& encoding) { stringEncoding_ = encoding; }
    const std::string& stringEncoding() const { return stringEncoding_; }

private:
    struct ZipCloser { void operator()(void* handle) const; };
    struct UnzipCloser { void operator()(void* handle) const; };
    // A CRC failure still counts as an entry done for progress; other failures stop before it.
    enum class EntryOutcome { Next, Stop, StopAfterProgress };

    EntryOutcome extractCurrentEntry(const std::string& target, bool overWrite, bool& result);
    void reportError(const std::string& message);
    std::string nameToArchive(const std::string& name) const;
    std::string nameFromArchive(const std::string& name) const;

    std::unique_ptr<void, ZipCloser> zip_;
    std::unique_ptr<void, UnzipCloser> unzip_;
    int numFiles_ = 0;
    std::string password_;
    DelegateRef<ZipArchiveDelegate> delegate_;
    std::vector<std::string> unzippedFiles_;
    ProgressBlock progressBlock_;
    std::string stringEncoding_ = "UTF-8";
    std::uint64_t maxEntries_ = UINT64_MAX;
    std::uint64_t maxBytes_ = UINT64_MAX;
    std::uint64_t bytesWritten_ = 0;
    bool limitExceeded_ = false;
};

}  // namespace strido
