#pragma once

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// The bytes a request sends, as a sequence of in-memory pieces and file pieces. A file piece is
// copied into an unnamed temporary file when it is added, so what goes out is the file as it was
// then, whatever happens to it on disk while the body is sent, and a large file part is never held
// in memory.
class RequestBody {
public:
    RequestBody();
    ~RequestBody();
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    void appendBytes(Bytes bytes);
    // Returns false when the path names no readable regular file or its copy cannot be made.
    bool appendFile(const std::string& path);

    std::uint64_t size() const { return size_; }

    // Starts reading from the first byte again (a body sent once more after a 307 answer).
    void rewind();
    // Copies up to capacity bytes of the body; returns the count (0 at the end), none on a read
    // failure.
    std::optional<std::size_t> read(std::uint8_t* out, std::size_t capacity);

private:
    struct Piece;

    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    std::size_t piece_ = 0;
    std::uint64_t offset_ = 0;
};

}  // namespace strido
