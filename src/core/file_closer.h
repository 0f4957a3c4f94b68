#pragma once

#include <cstdio>
#include <memory>

namespace strido {

// Closes a stdio stream for a unique_ptr. Where the close result matters (a written file), close by
// hand with fclose(ptr.release()) and check it; this deleter only keeps error paths from leaking.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace strido
