#include "http/request_body.h"

#include "core/folder_file.h"
#include "core/unique_fd.h"
#include "core/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace strido {

namespace {

std::string temporaryFolder() {
    std::error_code failure;
    const auto folder = std::filesystem::temp_directory_path(failure);
    return failure ? std::string("/tmp") : folder.string();
}

// A file in the system's temporary folder that has no name, so nothing is left behind whatever
// happens to the process.
UniqueFd createUnnamedFile() {
    const auto folder = temporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    // File systems without unnamed files: a named one, unlinked at once.
    auto name = folder + "/stridorun-body-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return UniqueFd(fd);
}

// Copies the whole of source into target; the number of bytes copied, or none.
std::optional<std::uint64_t> copyAll(int source, int target) {
    std::array<char, 64 * 1024> buffer{};
    std::uint64_t total = 0;
    for (;;) {
        const auto got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return total;
        if (!writeAll(target, buffer.data(), static_cast<std::size_t>(got))) return std::nullopt;
        total += static_cast<std::uint64_t>(got);
    }
}

}  // namespace

struct RequestBody::Piece {
    Bytes bytes;
    UniqueFd copy;
    std::uint64_t size = 0;
};

RequestBody::RequestBody() = default;
RequestBody::~RequestBody() = default;

void RequestBody::appendBytes(Bytes bytes) {
    if (bytes.empty()) return;
    size_ += bytes.size();
    Piece piece;
    piece.size = bytes.size();
    piece.bytes = std::move(bytes);
    pieces_.push_back(std::move(piece));
}

bool RequestBody::appendFile(const std::string& path) {
    // Only a regular file, never through a link, and without waiting on a FIFO planted at its name.
    const UniqueFd source(FolderFile::open(path, O_RDONLY));
    if (!source.valid()) return false;
    Piece piece;
    piece.copy = createUnnamedFile();
    if (piece.copy.get() < 0) return false;
    const auto copied = copyAll(source.get(), piece.copy.get());
    if (!copied) return false;
    piece.size = *copied;
    size_ += piece.size;
    pieces_.push_back(std::move(piece));
    return true;
}

void RequestBody::rewind() {
    piece_ = 0;
    offset_ = 0;
}

std::optional<std::size_t> RequestBody::read(std::uint8_t* out, std::size_t capacity) {
    std::size_t copied = 0;
    while (copied < capacity && piece_ < pieces_.size()) {
        const auto& piece = pieces_[piece_];
        if (offset_ == piece.size) {
            ++piece_;
            offset_ = 0;
            continue;
        }
        auto got = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - offset_, capacity - copied));
        if (piece.copy.get() < 0) {
            std::memcpy(out + copied, piece.bytes.data() + offset_, got);
        } else {
            const auto read = ::pread(piece.copy.get(), out + copied, got, static_cast<off_t>(offset_));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return std::nullopt;
            got = static_cast<std::size_t>(read);
        }
        copied += got;
        offset_ += got;
    }
    return copied;
}

}  // namespace strido
