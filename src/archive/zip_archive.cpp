/*
 * Wraps minizip to pack files into an archive and to unpack an archive into a folder. Packing
 * reads each file whole within the byte bound. It then writes the file as a deflated entry, or,
 * when a password is set, as a raw entry that this code has already compressed and encrypted.
 * Unpacking walks the entries in order through extractCurrentEntry, which opens each entry
 * directly or through EncryptedEntryReader, keeps its name within the target, writes it without
 * following links and reports problems to the delegate. A password stays set from create or open
 * until the matching close clears it.
 */
#include "archive/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cerrno>
#include <optional>

#include "archive/encrypted_entry_reader.h"
#include "archive/traditional_zip_cipher.h"
#include "core/charset_converter.h"
#include "core/file_closer.h"
#include "core/folder_file.h"
#include "core/log.h"

namespace strido {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = 4096;
// Entries of at least this many bytes are written with zip64 records in both writePlainEntry and
// writeEncryptedEntry.
constexpr std::uint64_t kZip64Threshold = 0xffffffffULL;

bool isUtf8(const std::string& encoding) {
    // Only these four spellings count as UTF-8; any other name for it goes through the converter.
    return encoding == "UTF-8" || encoding == "utf-8" || encoding == "UTF8" || encoding == "utf8";
}

// Converts between encodings; a name that does not convert is kept as its raw bytes rather than lost.
std::string convertName(const std::string& name, const std::string& to, const std::string& from) {
    // The encoding names are compared literally, so "utf8" against "UTF-8" still goes through the
    // converter.
    if (name.empty() || to == from) return name;
    return CharsetConverter::convert(name, to, from).value_or(name);
}

// Only a regular file is packed, never through a link and never waiting on a FIFO at its name, and
// none larger than the archive's byte bound: its size is looked at before it is read.
std::optional<std::string> readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    const auto data = FolderFile::readAll(path, maxBytes);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

// The file's modification time (following symbolic links), or now when it cannot be had.
std::tm entryTime(const std::string& path) {
    struct stat st {};
    const std::time_t when = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm local{};
    // localtime_r gives local calendar fields, since the ZIP date stores a time without a zone.
    localtime_r(&when, &local);
    return local;
}

tm_zip toZipTime(const std::tm& t) {
    tm_zip z{};
    z.tm_sec = static_cast<uInt>(t.tm_sec);
    z.tm_min = static_cast<uInt>(t.tm_min);
    z.tm_hour = static_cast<uInt>(t.tm_hour);
    z.tm_mday = static_cast<uInt>(t.tm_mday);
    z.tm_mon = static_cast<uInt>(t.tm_mon);
    // tm_zip takes the full year and the same 0-based month as std::tm, so only the year shifts:
    // tm_year 124 becomes 2024.
    z.tm_year = static_cast<uInt>(t.tm_year + 1900);
    return z;
}

std::time_t fromZipTime(const tm_unz& z) {
    std::tm t{};
    t.tm_sec = static_cast<int>(z.tm_sec);
    t.tm_min = static_cast<int>(z.tm_min);
    t.tm_hour = static_cast<int>(z.tm_hour);
    t.tm_mday = static_cast<int>(z.tm_mday);
    t.tm_mon = static_cast<int>(z.tm_mon);
    // The reverse: 2024 becomes 124. tm_isdst -1 lets mktime decide daylight saving for that local
    // time.
    t.tm_year = static_cast<int>(z.tm_year) - 1900;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

bool setModificationTime(const std::string& path, std::time_t when) {
    // UTIME_OMIT keeps the access time, and the modification time is set to whole seconds. Flags 0
    // follow a symbolic link at the path.
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Never through a link: an archive could first make a link and then an entry of the same name, or one
// could be planted in the target folder, to have the entry written wherever it points.
std::FILE* openForWriting(const std::string& path) {
    // O_NOFOLLOW fails the open when the last component is a symbolic link. O_TRUNC empties an
    // existing file that is being overwritten. Mode 0644 applies only to a new file, less the
    // umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // When fdopen fails, no FILE owns the descriptor, so it is closed here.
    if (file == nullptr) ::close(fd);
    return file;
}

// A name is safe when, read as a relative path, it never climbs above the folder it is extracted into.
bool staysInsideTarget(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    const fs::path p(name);
    if (p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p) {
        // Any ".." part is refused, even one that comes back down: "a/../b" is rejected although
        // it ends inside the folder.
        if (part == "..") return false;
    }
    return true;
}

std::string withForwardSlashes(std::string name) {
    for (auto& c : name) {
        // Backslashes become separators, so "dir\..\x" is judged and written as "dir/../x".
        if (c == '\\') c = '/';
    }
    return name;
}

// General-purpose bit 0 of an entry marks its data as encrypted.
constexpr uLong kEncryptedFlag = 0x1;

bool writeInPieces(zipFile zf, const std::string& data) {
    std::size_t offset = 0;
    // minizip takes an unsigned length per call; the loop runs once for any file the program handles.
    do {
        // At most 0x7fffffff bytes go in each call, so a 5 GB file takes three calls. Empty data
        // still makes one call of zero bytes.
        const std::size_t len = std::min<std::size_t>(data.size() - offset, 0x7fffffffU);
        if (zipWriteInFileInZip(zf, data.data() + offset, static_cast<unsigned>(len)) != ZIP_OK) return false;
        offset += len;
    } while (offset < data.size());
    return true;
}

bool writePlainEntry(zipFile zf, const std::string& name, const zip_fileinfo& info, const std::string& data) {
    const int zip64 = data.size() >= kZip64Threshold ? 1 : 0;
    // With raw 0, minizip compresses the data itself and computes the CRC.
    if (zipOpenNewFileInZip3_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                zip64) != ZIP_OK) {
        return false;
    }
    const bool written = writeInPieces(zf, data);
    // The entry is closed even after a failed write, so minizip does not keep it open.
    const bool closed = zipCloseFileInZip(zf) == ZIP_OK;
    return written && closed;
}

std::optional<std::string> deflateRaw(const std::string& data) {
    // zlib takes a uInt input length here, so larger data is refused rather than cut short.
    if (data.size() > 0xffffffffULL) return std::nullopt;
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound gives a size that a single Z_FINISH call fits into, so no output loop is
    // needed.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // out is cut to the bytes produced, read from the stream before deflateEnd frees it.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Compresses and encrypts here and gives minizip the finished bytes as a raw entry marked encrypted; the
// CRC-32 is known up front because the encryption header carries its high bytes.
bool writeEncryptedEntry(zipFile zf, const std::string& name, const zip_fileinfo& info, const std::string& data,
                         const std::string& password) {
    auto body = deflateRaw(data);
    if (!body) return false;
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
    // A fresh cipher for each entry, so every entry's key stream starts over from the password.
    TraditionalZipCipher cipher(password);
    std::string stored = cipher.makeHeader(crc);
    // The body must be encrypted after the header, because the header advanced the same keys.
    cipher.encrypt(body->data(), body->size());
    stored += *body;
    const int zip64 = data.size() >= kZip64Threshold ? 1 : 0;
    // Raw 1 together with the encrypted flag makes minizip store the bytes as given while
    // recording deflate as the method.
    if (zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 1, MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                kEncryptedFlag, zip64) != ZIP_OK) {
        return false;
    }
    const bool written = writeInPieces(zf, stored);
    // In raw mode minizip cannot know the uncompressed size or the CRC, so both are passed at
    // close.
    const bool closed = zipCloseFileInZipRaw64(zf, data.size(), crc) == ZIP_OK;
    return written && closed;
}

bool readCurrentInfo(unzFile uf, unz_file_info64& info, std::string& name) {
    // The first call only gets the name's length; the second fills the name into a string of that
    // length.
    if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    name.assign(info.size_filename, '\0');
    return unzGetCurrentFileInfo64(uf, &info, name.data(), static_cast<uLong>(name.size() + 1), nullptr, 0, nullptr,
                                   0) == UNZ_OK;
}

}  // namespace

// Deleters for the handles: an archive still open when ZipArchive ends is closed with no global
// comment.
void ZipArchive::ZipCloser::operator()(void* handle) const { zipClose(handle, nullptr); }
void ZipArchive::UnzipCloser::operator()(void* handle) const { unzClose(handle); }

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

bool ZipArchive::createZipFile(const std::string& zipFile) {
    // Any archive already being written is closed, and so finished, before the new one is made.
    zip_.reset();
    zip_.reset(zipOpen64(zipFile.c_str(), APPEND_STATUS_CREATE));
    return zip_ != nullptr;
}

bool ZipArchive::createZipFile(const std::string& zipFile, const std::string& password) {
    // Every entry added until closeZipFile is encrypted with this password.
    password_ = password;
    return createZipFile(zipFile);
}

bool ZipArchive::addFileToZip(const std::string& file, const std::string& newname) {
    if (!zip_) return false;
    // The content is read before the entry is opened so that an unreadable file leaves no empty entry.
    const auto data = readWholeFile(file, maxBytes_);
    if (!data) return false;
    zip_fileinfo info{};
    info.tmz_date = toZipTime(entryTime(file));
    const std::string name = nameToArchive(newname);
    // An empty password gives a plain deflated entry.
    return password_.empty() ? writePlainEntry(zip_.get(), name, info, *data)
                             : writeEncryptedEntry(zip_.get(), name, info, *data, password_);
}

bool ZipArchive::closeZipFile() {
    // The password is cleared even when no archive is open, so a later createZipFile without one
    // writes plain entries.
    password_.clear();
    if (!zip_) return false;
    // release() hands the handle to zipClose, so the deleter never closes it a second time.
    return zipClose(zip_.release(), nullptr) == ZIP_OK;
}

bool ZipArchive::unzipOpenFile(const std::string& zipFile) {
    // Everything left from an earlier archive is dropped first, so a failed open leaves no handle
    // and zero entries.
    unzippedFiles_.clear();
    numFiles_ = 0;
    unzip_.reset();
    unzip_.reset(unzOpen64(zipFile.c_str()));
    if (!unzip_) return false;
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(unzip_.get(), &info) == UNZ_OK) {
        // If the global info cannot be read, numFiles_ stays 0: the entry limit then never
        // refuses, and no progress is reported.
        numFiles_ = static_cast<int>(info.number_entry);
        Log::format("%lu entries in the zip file", static_cast<unsigned long>(info.number_entry));
    }
    return true;
}

bool ZipArchive::unzipOpenFile(const std::string& zipFile, const std::string& password) {
    password_ = password;
    return unzipOpenFile(zipFile);
}

void ZipArchive::setLimits(std::uint64_t maxEntries, std::uint64_t maxBytes) {
    maxEntries_ = maxEntries;
    // maxBytes_ bounds each file that is packed and the total bytes unpacked by one unzipFileTo
    // call.
    maxBytes_ = maxBytes;
}

bool ZipArchive::unzipFileTo(const std::string& path, bool overWrite) {
    if (!unzip_) return false;
    bytesWritten_ = 0;
    // The count comes from the archive's directory before anything is written: 5000 entries
    // against a limit of 1000 refuses the whole archive.
    limitExceeded_ = static_cast<std::uint64_t>(numFiles_) > maxEntries_;
    if (limitExceeded_) {
        reportError("The archive holds more entries than allowed");
        return false;
    }
    bool result = true;
    // A failed move to the first entry is reported, but the loop still runs once at the current
    // position.
    if (unzGoToFirstFile(unzip_.get()) != UNZ_OK) reportError("Failed");
    int done = 0;
    while (true) {
        // result is passed by reference, so an entry can set it false without ending the walk.
        const EntryOutcome outcome = extractCurrentEntry(path, overWrite, result);
        if (outcome == EntryOutcome::Stop) break;
        ++done;
        // Progress counts each handled entry, whether extracted or skipped: entry 3 of 8 gives 3 *
        // 100 / 8 = 37.
        if (progressBlock_ && numFiles_ != 0) progressBlock_(done * 100 / numFiles_, done, numFiles_);
        // StopAfterProgress reports the entry just handled and then ends; Stop ends without
        // counting it.
        if (outcome == EntryOutcome::StopAfterProgress || unzGoToNextFile(unzip_.get()) != UNZ_OK) break;
    }
    return result;
}

ZipArchive::EntryOutcome ZipArchive::extractCurrentEntry(const std::string& target, bool overWrite,
                                                         bool& result) {
    unzFile uf = unzip_.get();
    unz_file_info64 info{};
    std::string rawName;
    // A failure here is acted on only after the open attempt, so the entry is still opened and
    // closed in order.
    const bool haveInfo = readCurrentInfo(uf, info, rawName);

    // Encrypted entries go through our own cipher: minizip's is broken in this build (see the cipher).
    const bool encrypted = haveInfo && (info.flag & kEncryptedFlag) != 0;
    std::optional<EncryptedEntryReader> secret;
    bool opened = false;
    // An encrypted entry without a password is never opened, so it fails below and stops the walk.
    if (encrypted && !password_.empty()) {
        secret.emplace(uf, password_, info);
        opened = secret->open();
    } else if (!encrypted) {
        opened = unzOpenCurrentFile(uf) == UNZ_OK;
    }
    // For plain entries closeEntry returns minizip's close code. The reader's close gives no code,
    // so its CRC is checked separately.
    const auto closeEntry = [&] {
        if (!secret) return unzCloseCurrentFile(uf);
        secret->close();
        return UNZ_OK;
    };
    if (!opened) {
        reportError("Error occurs");
        result = false;
        // For an encrypted entry, the reader's destructor closes what its open() began.
        if (!secret) unzCloseCurrentFile(uf);
        return EntryOutcome::Stop;
    }
    if (!haveInfo) {
        reportError("Error occurs while getting file info");
        result = false;
        closeEntry();
        return EntryOutcome::Stop;
    }

    const std::string decoded = nameFromArchive(rawName);
    // The folder test uses the decoded name before slashes are swapped, so a trailing separator of
    // either kind counts.
    const bool isFolder = !decoded.empty() && (decoded.back() == '/' || decoded.back() == '\\');
    const std::string name = withForwardSlashes(decoded);
    if (!staysInsideTarget(name)) {
        reportError("Refused entry outside the target folder: " + name);
        result = false;
        closeEntry();
        // A refused name sets result false, but the walk goes on with the next entry.
        return EntryOutcome::Next;
    }
    const fs::path outPath = fs::path(target) / name;
    const std::string out = outPath.string();

    std::error_code ec;
    // A folder entry needs only this; a file entry gets its parent folders. Errors go to ec and
    // are not reported.
    fs::create_directories(isFolder ? outPath : outPath.parent_path(), ec);

    FilePtr file;
    bool skipped = isFolder;
    if (!isFolder) {
        const bool exists = fs::exists(outPath, ec);
        // Without overWrite, an existing file is kept only when a delegate is set and declines.
        // With no delegate it is overwritten.
        if (!overWrite && exists && delegate_ && !delegate_->zipShouldOverwrite(out)) {
            skipped = true;
        } else {
            file.reset(openForWriting(out));
            if (!file) {
                reportError("Failed to open output file for writing");
                // A file that cannot be opened is reported and skipped, but result stays as it
                // was.
                skipped = true;
            }
        }
    }

    bool readFailed = false;
    bool readToEnd = false;
    if (!skipped) {
        char buffer[kReadChunk];
        int got;
        // Encrypted entries are read through the reader, which decrypts, inflates and tracks the
        // CRC; others are read straight from minizip.
        while ((got = secret ? secret->read(buffer, kReadChunk) : unzReadCurrentFile(uf, buffer, kReadChunk)) > 0) {
            // Counted from what the data really gives, not from the sizes the archive claims.
            bytesWritten_ += static_cast<std::uint64_t>(got);
            // The bound counts every entry of this call. With 10 MB allowed, the chunk that
            // crosses it is not written, and that file stays partly written.
            if (bytesWritten_ > maxBytes_) break;
            // The write's count is not checked; ferror after the loop shows a failed write.
            std::fwrite(buffer, 1, static_cast<std::size_t>(got), file.get());
        }
        // Only a read that reached the end leads to the reader's CRC comparison; a read that
        // stopped early skips it.
        readToEnd = got == 0;
        if (bytesWritten_ > maxBytes_) {
            limitExceeded_ = true;
            reportError("The archive unpacks to more bytes than allowed");
            result = false;
            readFailed = true;
        } else if (got < 0) {
            reportError("Failed to read zip file");
            result = false;
            readFailed = true;
        }
    }

    if (file) {
        const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
        file.reset();
        if (!flushed) {
            reportError("Failed to write output file");
            result = false;
        }
        // The path is listed whenever a file was opened, even when writing it failed.
        unzippedFiles_.push_back(out);
        // With a zero DOS date the file keeps the time it was written.
        if (info.dosDate != 0 && !setModificationTime(out, fromZipTime(info.tmu_date))) {
            Log::line("Failed to set attributes");
        }
    }

    const bool crcFailed = secret ? readToEnd && !secret->crcMatches() : false;
    if (closeEntry() == UNZ_CRCERROR || crcFailed) {
        reportError("file was unzipped but failed crc check");
        result = false;
        return EntryOutcome::StopAfterProgress;
    }
    // An exceeded bound or a read error ends the walk; otherwise the next entry follows, even
    // after a skipped or failed file.
    return readFailed ? EntryOutcome::Stop : EntryOutcome::Next;
}

bool ZipArchive::unzipCloseFile() {
    password_.clear();
    // Closing with nothing open counts as success, unlike closeZipFile.
    if (!unzip_) return true;
    return unzClose(unzip_.release()) == UNZ_OK;
}

std::vector<std::string> ZipArchive::getZipFileContents() {
    std::vector<std::string> names;
    if (!unzip_) return names;
    unzFile uf = unzip_.get();
    // Listing moves minizip's current entry; unzipFileTo starts again from the first entry in any
    // case.
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        std::string name;
        // An unreadable name ends the list there, and the names gathered so far are returned.
        if (!readCurrentInfo(uf, info, name)) break;
        // Names are listed as stored, not converted from stringEncoding_, with only backslashes
        // turned into slashes.
        names.push_back(withForwardSlashes(name));
    }
    return names;
}

std::chrono::system_clock::time_point ZipArchive::date1980() {
    std::tm t{};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    // Midnight on 1 January 1980 in local time, the earliest date a DOS date field holds.
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

void ZipArchive::reportError(const std::string& message) {
    // Without a delegate, messages go nowhere.
    if (auto* d = delegate_.get()) d->zipErrorMessage(message);
}

std::string ZipArchive::nameToArchive(const std::string& name) const {
    // Names come in as UTF-8 and are converted to stringEncoding_ when that is another encoding.
    return isUtf8(stringEncoding_) ? name : convertName(name, stringEncoding_, "UTF-8");
}

std::string ZipArchive::nameFromArchive(const std::string& name) const {
    return isUtf8(stringEncoding_) ? name : convertName(name, "UTF-8", stringEncoding_);
}

}  // namespace strido
