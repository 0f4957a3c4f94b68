#include "core/folder_file.h"

#include "core/unique_fd.h"
#include "core/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace strido {
namespace {

// Reads up to size bytes, across interruptions: the count, 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool fail(std::string* why, const std::string& text, int error) {
    if (why != nullptr) *why = text + ": " + FolderFile::reason(error);
    errno = error;
    return false;
}

}  // namespace

int FolderFile::open(const std::string& path, int flags, mode_t mode) {
    // Without O_NONBLOCK, opening a FIFO waits for its other end; with it a FIFO opens at once (or fails
    // with ENXIO for writing) and is refused below.
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.valid()) return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = ENXIO;
        return -1;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

std::optional<Bytes> FolderFile::readAll(const std::string& path, std::uint64_t maxBytes) {
    const UniqueFd fd(open(path, O_RDONLY));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    // One byte of room past the size shows a file that grew since it was looked at.
    Bytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t got = readSome(fd.get(), reinterpret_cast<char*>(data.data()) + filled, data.size() - filled);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled == data.size()) {
            if (filled > maxBytes) {
                errno = EFBIG;
                return std::nullopt;
            }
            // It grows while it is read: on, but never past one byte more than maxBytes.
            const std::uint64_t cap = maxBytes == UINT64_MAX ? maxBytes : maxBytes + 1;
            const std::uint64_t room = std::min<std::uint64_t>(std::uint64_t{data.size()} * 2, cap);
            data.resize(static_cast<std::size_t>(room));
        }
    }
    data.resize(filled);
    return data;
}

std::string FolderFile::reason(int error) {
    if (error == ELOOP) return "it is a symbolic link (symbolic links are never followed); remove it";
    if (error == ENXIO) return "it is not a regular file (a FIFO, a device or a folder); remove it";
    return std::strerror(error);
}

bool FolderFile::isRegular(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderFile::copy(const std::string& from, const std::string& to, std::string* why) {
    const UniqueFd source(open(from, O_RDONLY));
    if (!source.valid()) return fail(why, "Cannot read " + from, errno);
    std::string partial = to + ".XXXXXX";
    const UniqueFd target(::mkostemp(partial.data(), O_CLOEXEC));
    if (!target.valid()) return fail(why, "Cannot create a file beside " + to, errno);
    std::vector<char> buffer(1 << 16);
    int error = 0;
    for (;;) {
        const ssize_t got = readSome(source.get(), buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 || !writeAll(target.get(), buffer.data(), static_cast<std::size_t>(got))) {
            error = errno;
            break;
        }
    }
    // Readable by the user's other programs like every file of the folder; mkostemp made it 0600.
    if (error == 0 && ::fchmod(target.get(), 0644) != 0) error = errno;
    if (error == 0 && ::rename(partial.c_str(), to.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(partial.c_str());
        return fail(why, "Cannot copy " + from + " to " + to, error);
    }
    return true;
}

}  // namespace strido
