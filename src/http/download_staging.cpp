#include "http/download_staging.h"

#include "http/gzip_inflater.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace strido {

namespace {

// A new empty file with a unique name in the system's temporary folder, or none.
std::FILE* createTemporaryFile(std::string& path) {
    std::error_code failure;
    auto folder = std::filesystem::temp_directory_path(failure);
    if (failure) folder = "/tmp";
    auto name = (folder / "stridorun-http-XXXXXX").string();
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) return nullptr;
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        ::close(descriptor);
        std::remove(name.c_str());
        return nullptr;
    }
    path = name;
    return file;
}

// Replaces to with from. A rename replaces the destination in one step (a link at its name included,
// never its target); across file systems the bytes are first copied into a new file beside the
// destination, which is then renamed over it.
bool moveFileOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    std::string beside = to + ".XXXXXX";
    const int descriptor = ::mkstemp(beside.data());
    if (descriptor < 0) return false;
    ::close(descriptor);
    std::error_code failure;
    std::filesystem::copy_file(from, beside, std::filesystem::copy_options::overwrite_existing, failure);
    if (failure || std::rename(beside.c_str(), to.c_str()) != 0) {
        std::remove(beside.c_str());
        return false;
    }
    std::remove(from.c_str());
    return true;
}

}  // namespace

DownloadStaging::DownloadStaging(std::string destinationPath) : destinationPath_(std::move(destinationPath)) {}

DownloadStaging::~DownloadStaging() {
    file_.reset();
    if (!stagedPath_.empty()) std::remove(stagedPath_.c_str());
}

bool DownloadStaging::open() {
    file_.reset(createTemporaryFile(stagedPath_));
    return file_ != nullptr;
}

bool DownloadStaging::write(const char* data, std::size_t size) {
    return file_ && std::fwrite(data, 1, size, file_.get()) == size;
}

bool DownloadStaging::finish(bool gzipEncoded, std::uint64_t maxInflatedBytes) {
    inflatedTooLarge_ = false;
    if (!file_ || std::fclose(file_.release()) != 0) return false;
    if (gzipEncoded) {
        std::string inflatedPath;
        std::FILE* inflated = createTemporaryFile(inflatedPath);
        if (inflated == nullptr) return false;
        std::fclose(inflated);
        if (!GzipInflater::inflateFile(stagedPath_, inflatedPath, maxInflatedBytes, &inflatedTooLarge_)) {
            std::remove(inflatedPath.c_str());
            return false;
        }
        std::remove(stagedPath_.c_str());
        stagedPath_ = inflatedPath;
    }
    if (!moveFileOver(stagedPath_, destinationPath_)) return false;
    stagedPath_.clear();
    return true;
}

}  // namespace strido
