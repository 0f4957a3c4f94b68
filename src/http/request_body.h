#pragma once

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// The bytes a request sends, as a sequence of in-memory pieces and file pieces. File pieces are read
// from disk while the body goes out, so a large file part is never held in memory. The sizes are
// fixed when the body is built; a file that no longer has that many bytes makes read fail.
class RequestBody {
public:
    void appendBytes(Bytes bytes);
    // Returns false when the path names no readable regular file.
    bool appendFile(const std::string& path);

    std::uint64_t size() const { return size_; }

    // Starts reading from the first byte again (a body sent once more after a 307 answer).
    void rewind();
    // Copies up to capacity bytes of the body; returns the count (0 at the end), none on a read
    // failure.
    std::optional<std::size_t> read(std::uint8_t* out, std::size_t capacity);

private:
    struct Piece {
        Bytes bytes;
        std::string path;
        std::uint64_t size = 0;
    };
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    std::size_t piece_ = 0;
    std::uint64_t offset_ = 0;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace strido
