#include "http/request_body.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace strido {

void RequestBody::appendBytes(Bytes bytes) {
    if (bytes.empty()) return;
    size_ += bytes.size();
    Piece piece;
    piece.size = bytes.size();
    piece.bytes = std::move(bytes);
    pieces_.push_back(std::move(piece));
}

bool RequestBody::appendFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Piece piece;
    piece.path = path;
    piece.size = static_cast<std::uint64_t>(info.st_size);
    size_ += piece.size;
    pieces_.push_back(std::move(piece));
    return true;
}

void RequestBody::rewind() {
    piece_ = 0;
    offset_ = 0;
    file_.reset();
}

std::optional<std::size_t> RequestBody::read(std::uint8_t* out, std::size_t capacity) {
    std::size_t copied = 0;
    while (copied < capacity && piece_ < pieces_.size()) {
        const auto& piece = pieces_[piece_];
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - offset_, capacity - copied));
        if (piece.path.empty()) {
            std::memcpy(out + copied, piece.bytes.data() + offset_, wanted);
        } else {
            if (!file_) {
                file_.reset(std::fopen(piece.path.c_str(), "rb"));
                if (!file_) return std::nullopt;
            }
            if (std::fread(out + copied, 1, wanted, file_.get()) != wanted) return std::nullopt;
        }
        copied += wanted;
        offset_ += wanted;
        if (offset_ == piece.size) {
            ++piece_;
            offset_ = 0;
            file_.reset();
        }
    }
    return copied;
}

}  // namespace strido
