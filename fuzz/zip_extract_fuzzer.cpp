// Extraction of a downloaded tool archive: entry names, sizes, compression and encryption as the file says.
#include "archive/zip_archive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        char pattern[] = "/tmp/strido-fuzz-zip-XXXXXX";
        return fs::path(::mkdtemp(pattern));
    }();
    const fs::path archive = root / "in.zip";
    const fs::path target = root / "out";
    std::FILE* file = std::fopen(archive.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    fs::remove_all(target);
    fs::create_directories(target);

    strido::ZipArchive zip;
    if (zip.unzipOpenFile(archive.string(), "password")) {
        (void)zip.getZipFileContents();
        (void)zip.unzipFileTo(target.string(), true);
        zip.unzipCloseFile();
    }
    // Nothing may land beside the target folder.
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != archive && entry.path() != target) std::abort();
    }
    return 0;
}
