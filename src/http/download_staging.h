#pragma once

#include "core/file_closer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace strido {

// A response body on its way to a file: it is written to a temporary file in the system's
// temporary folder and only replaces the destination once it is whole (inflated first when it came
// gzip-encoded), so a broken transfer never touches the destination. The destination is replaced, never
// written through: a link planted at its name is not followed. Whatever temporary file is
// left over is removed on destruction.
class DownloadStaging {
public:
    explicit DownloadStaging(std::string destinationPath);
    ~DownloadStaging();
    DownloadStaging(const DownloadStaging&) = delete;
    DownloadStaging& operator=(const DownloadStaging&) = delete;

    // Creates the temporary file; false when it cannot be made.
    bool open();
    // False when the file is not open or the bytes do not all go in.
    bool write(const char* data, std::size_t size);
    // Closes the temporary file, inflates it when gzipEncoded (to at most maxInflatedBytes), and moves it
    // over the destination. On failure stagedPath names the file that could not be moved.
    bool finish(bool gzipEncoded, std::uint64_t maxInflatedBytes = UINT64_MAX);
    // Whether the last finish failed because the inflated body passed its bound.
    bool inflatedTooLarge() const { return inflatedTooLarge_; }

    const std::string& destinationPath() const { return destinationPath_; }
    // The temporary file holding the body so far; empty once moved into place.
    const std::string& stagedPath() const { return stagedPath_; }

private:
    std::string destinationPath_;
    std::string stagedPath_;
    FilePtr file_;
    bool inflatedTooLarge_ = false;
};

}  // namespace strido
