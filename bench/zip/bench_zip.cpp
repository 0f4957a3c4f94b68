// Packs an 8 MiB activity-memory image the way the upload does (one entry "dl.bin") and, beside it, with
// the `zip` command at its default level; prints both wall times, sizes and their ratios.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/zip_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageSize = 8388608;

// Like a watch's memory: an index area, then fixed-size track points whose fields drift slowly (time,
// position, heart rate) with some noise, then erased flash (0xFF) for the part not yet recorded.
std::string makeImage() {
    std::string image(kImageSize, '\xff');
    std::uint32_t rng = 2024;
    const auto next = [&rng] {
        rng = rng * 1664525u + 1013904223u;
        return rng >> 8;
    };
    for (std::size_t i = 0; i < 0x8000; ++i) image[i] = static_cast<char>(next() & 0x0f);
    std::uint32_t t = 1700000000;
    std::int32_t lat = 47123456;
    std::int32_t lon = 8123456;
    std::uint8_t hr = 120;
    const std::size_t recorded = kImageSize * 6 / 10;
    for (std::size_t at = 0xA000; at + 32 <= recorded; at += 32) {
        t += 1;
        lat += static_cast<std::int32_t>(next() % 21) - 10;
        lon += static_cast<std::int32_t>(next() % 21) - 10;
        hr = static_cast<std::uint8_t>(hr + static_cast<int>(next() % 3) - 1);
        char* p = image.data() + at;
        std::memcpy(p, &t, 4);
        std::memcpy(p + 4, &lat, 4);
        std::memcpy(p + 8, &lon, 4);
        p[12] = static_cast<char>(hr);
        for (int k = 13; k < 32; ++k) p[k] = static_cast<char>(k < 20 ? next() & 0xff : 0);
    }
    return image;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "strido-bench-zip-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    const fs::path dir = tmpl;
    const fs::path src = dir / "dl.bin";
    std::ofstream(src, std::ios::binary) << makeImage();

    const fs::path ours = dir / "dl.bin.gz";
    auto start = std::chrono::steady_clock::now();
    strido::ZipArchive zip;
    const bool ok = zip.createZipFile(ours.string()) && zip.addFileToZip(src.string(), "dl.bin") && zip.closeZipFile();
    const double oursTime = secondsSince(start);

    const fs::path theirs = dir / "by-zip.zip";
    const std::string cmd = "cd '" + dir.string() + "' && zip -q by-zip.zip dl.bin";
    start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double zipTime = secondsSince(start);

    if (!ok || rc != 0) {
        std::fprintf(stderr, "packing failed (ZipArchive %s, zip exit %d)\n", ok ? "ok" : "failed", rc);
        fs::remove_all(dir);
        return 1;
    }
    const auto oursSize = fs::file_size(ours);
    const auto zipSize = fs::file_size(theirs);
    std::printf("input            %zu bytes\n", kImageSize);
    std::printf("ZipArchive       %.3f s  %ju bytes\n", oursTime, static_cast<std::uintmax_t>(oursSize));
    std::printf("zip (default)    %.3f s  %ju bytes (includes process start)\n", zipTime,
                static_cast<std::uintmax_t>(zipSize));
    std::printf("time ratio       %.2f (ZipArchive / zip)\n", oursTime / zipTime);
    std::printf("size ratio       %.3f (ZipArchive / zip)\n", static_cast<double>(oursSize) / static_cast<double>(zipSize));
    fs::remove_all(dir);
    return 0;
}
