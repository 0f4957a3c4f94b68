#pragma once

#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zip_archive.h"

namespace strido::websim_test {

namespace fs = std::filesystem;

// A private temporary folder per test.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = "/tmp/strido-websim-test-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void putLe32(std::string& image, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// An activity memory image: pseudo-random content, the run index pages with their sequence numbers, and
// runs marked on each page. Every run record carries its own bytes, as a watch's would.
inline std::string makeDlBin(std::uint32_t seqA, std::uint32_t seqB, const std::vector<int>& markedA,
                             const std::vector<int>& markedB, std::size_t size = 8388608) {
    std::string image(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : image) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    const auto page = [&](std::size_t base, std::uint32_t seq, const std::vector<int>& marked) {
        if (image.size() < base + 4096) return;
        putLe32(image, base, seq);
        for (int i = 1; i <= 85; ++i) {
            const std::size_t at = base + 16 + 48 * static_cast<std::size_t>(i - 1);
            image[at] = 0x00;
            image[at + 1] = static_cast<char>(i);
        }
        for (int i : marked) image[base + 16 + 48 * static_cast<std::size_t>(i - 1)] = 0x55;
    };
    page(0x8000, seqA, markedA);
    page(0x9000, seqB, markedB);
    return image;
}

// The upload archive as the program makes it: one entry "dl.bin".
inline std::string zipAsDlBinGz(const fs::path& folder, const std::string& dlBin) {
    const fs::path src = folder / "dl.bin";
    const fs::path zipPath = folder / "dl.bin.gz";
    std::ofstream(src, std::ios::binary) << dlBin;
    ZipArchive zip;
    zip.createZipFile(zipPath.string());
    zip.addFileToZip(src.string(), "dl.bin");
    zip.closeZipFile();
    std::ifstream in(zipPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The multipart body the program's request layer sends: one file part, no form fields.
struct Multipart {
    std::string contentType;
    std::string body;
};

inline Multipart multipartUpload(const std::string& data, const std::string& key = "files[]",
                                 const std::string& fileName = "dl.bin.gz") {
    const std::string boundary = "0xKhTmLbOuNdArY-6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    Multipart m;
    m.contentType = "multipart/form-data; charset=utf-8; boundary=" + boundary;
    m.body = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + key + "\"; filename=\"" +
             fileName + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary +
             "--\r\n";
    return m;
}

}  // namespace strido::websim_test
