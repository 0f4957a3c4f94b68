/*
 * Maps a file name's extension to a MIME type from two system files, read once into one map the
 * first time a lookup needs it. globs2 is read before mime.types and emplace never replaces an
 * entry, so when both list an extension the shared MIME database wins. A lookup takes the text
 * after the last '/' and its last '.', lower-cases it and falls back to application/octet-stream.
 */
#include "http/header_text.h"
#include "http/mime_type_lookup.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace strido {

namespace {

using ExtensionMap = std::map<std::string, std::string>;

// Lines "weight:type:glob[:flags]"; only plain "*.ext" globs name an extension. The file lists the
// heaviest globs first, so the first type seen for an extension wins.
void readSharedMimeGlobs(const std::string& path, ExtensionMap& map) {
    // A missing or unreadable file yields no lines and adds nothing.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const auto type = line.substr(first + 1, second - first - 1);
        auto glob = line.substr(second + 1);
        glob = glob.substr(0, glob.find(':'));
        // "50:image/png:*.png" gives type image/png and extension png; a glob without a leading
        // "*." is not an extension.
        if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0) continue;
        const auto extension = glob.substr(2);
        // Globs with wildcards or further dots, such as "*.tar.gz", name no single extension and
        // are skipped.
        if (extension.find_first_of("*?[.") != std::string::npos) continue;
        map.emplace(HeaderText::lowerCase(extension), type);
    }
}

// Lines "type ext1 ext2 ...".
void readMimeTypes(const std::string& path, ExtensionMap& map) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type;
        std::string extension;
        words >> type;
        while (words >> extension) map.emplace(HeaderText::lowerCase(extension), type);
    }
}

const ExtensionMap& extensionMap() {
    // A function-local static is built once, on the first lookup, even when several threads ask at
    // once.
    static const ExtensionMap map = [] {
        ExtensionMap built;
        readSharedMimeGlobs("/usr/share/mime/globs2", built);
        readMimeTypes("/etc/mime.types", built);
        return built;
    }();
    return map;
}

}  // namespace

std::string MimeTypeLookup::mimeTypeForFileName(const std::string& fileName) {
    const auto base =
        fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
    const auto dot = base.rfind('.');
    // A name with no dot or ending in one has no extension, so "README" and "archive." fall back;
    // "photo.JPG" finds "jpg".
    if (dot != std::string::npos && dot + 1 < base.size()) {
        const auto& map = extensionMap();
        const auto found = map.find(HeaderText::lowerCase(base.substr(dot + 1)));
        if (found != map.end()) return found->second;
    }
    return "application/octet-stream";
}

}  // namespace strido
