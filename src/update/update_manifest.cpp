/*
 * Reads and writes the manifest's text. parse checks the fixed header, version and key lines, then
 * each entry line field by field, filling a path-ordered map within the update limits. text writes
 * the same layout back from that map. Entry fields are split off the front one space at a time and
 * the path takes whatever is left, so a path may hold spaces.
 */
#include "update/update_manifest.h"

#include "update/update_limits.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace strido {

namespace {

constexpr const char* kHeader = "stridorun-update 1";
constexpr std::uint32_t kFolderMode = 0755;
constexpr std::uint32_t kProgramMode = 0755;
constexpr std::uint32_t kDataMode = 0644;
constexpr std::size_t kDigestLength = 64;

// Accepts exactly 64 hex digits in lower case only, so a digest or key name has one spelling; an
// upper-case letter fails through isupper.
bool isHexDigest(const std::string& text) {
    if (text.size() != kDigestLength) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Dotted numbers and letters, as the web service names versions.
bool isVersion(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
    }
    return true;
}

// Splits off the first word of `rest` at one space.
bool takeWord(std::string_view& rest, std::string_view& word) {
    const auto space = rest.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    word = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return true;
}

// Succeeds only when from_chars reads the whole text, so trailing characters, a sign or a value
// beyond Number's range reject it.
template <typename Number>
bool readNumber(std::string_view text, Number& value, int base) {
    const auto end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

std::string octal(std::uint32_t mode) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04o", mode);
    return buffer;
}

// "folder MODE PATH" or "file MODE SIZE SHA256 PATH".
bool readEntry(std::string_view line, std::string& path, UpdateManifest::Entry& entry) {
    std::string_view kind;
    std::string_view mode;
    if (!takeWord(line, kind) || !takeWord(line, mode)) return false;
    // The mode must be four digits read as octal, so "755" or "00755" is refused although it holds
    // the same number.
    if (!readNumber(mode, entry.mode, 8) || mode.size() != 4) return false;
    if (kind == "folder") {
        entry.folder = true;
        if (entry.mode != kFolderMode) return false;
    } else if (kind == "file") {
        std::string_view size;
        std::string_view digest;
        if (!takeWord(line, size) || !takeWord(line, digest)) return false;
        if (!readNumber(size, entry.size, 10)) return false;
        entry.sha256 = std::string(digest);
        if (!isHexDigest(entry.sha256)) return false;
        if (entry.mode != kProgramMode && entry.mode != kDataMode) return false;
    } else {
        return false;
    }
    path = std::string(line);
    return UpdateManifest::safePath(path);
}

}  // namespace

// Example: "bin//x" yields an empty part and "bin/../x" a ".." part, both refused; the loop ends
// after the last part, the one no slash follows.
bool UpdateManifest::safePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Entries come out in the map's path order, so "bin" precedes "bin/stridorun" and equal contents
// give equal text.
std::string UpdateManifest::text() const {
    std::string out = std::string(kHeader) + "\nversion " + version + "\nkey " + keyId + "\n";
    for (const auto& [path, entry] : entries) {
        if (entry.folder) {
            out += "folder " + octal(entry.mode) + " " + path + "\n";
        } else {
            out += "file " + octal(entry.mode) + " " + std::to_string(entry.size) + " " + entry.sha256 + " " + path + "\n";
        }
    }
    return out;
}

std::optional<UpdateManifest> UpdateManifest::parse(const std::string& text, bool* tooLarge) {
    const auto overLimit = [tooLarge] {
        if (tooLarge != nullptr) *tooLarge = true;
        return std::nullopt;
    };
    // The size limit is checked first and is the only early refusal that sets tooLarge. Requiring
    // a final newline also means getline never yields a trailing empty line.
    if (text.size() > update_limits::kMaxManifestBytes) return overLimit();
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::istringstream lines(text);
    std::string line;
    UpdateManifest manifest;
    if (!std::getline(lines, line) || line != kHeader) return std::nullopt;
    if (!std::getline(lines, line) || line.rfind("version ", 0) != 0) return std::nullopt;
    manifest.version = line.substr(8);
    if (!std::getline(lines, line) || line.rfind("key ", 0) != 0) return std::nullopt;
    manifest.keyId = line.substr(4);
    if (!isVersion(manifest.version) || !isHexDigest(manifest.keyId)) return std::nullopt;

    std::uint64_t total = 0;
    while (std::getline(lines, line)) {
        std::string path;
        Entry entry;
        if (!readEntry(line, path, entry)) return std::nullopt;
        // Compares against the room left rather than adding first, so total never passes
        // kMaxTotalBytes and the subtraction cannot wrap; with 134217000 bytes counted, a
        // 1000-byte entry exceeds the 728 left.
        if (entry.size > update_limits::kMaxTotalBytes - total) return overLimit();
        total += entry.size;
        // A repeated path fails emplace and rejects the manifest; the count check after it trips
        // on the 2501st entry.
        if (!manifest.entries.emplace(std::move(path), std::move(entry)).second) return std::nullopt;
        if (manifest.entries.size() > update_limits::kMaxEntries) return overLimit();
    }
    // Each nested path needs its parent listed as a folder; since every entry is checked, "a/b/c"
    // needs "a/b", which in turn needs "a".
    for (const auto& [path, entry] : manifest.entries) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        const auto parent = manifest.entries.find(path.substr(0, slash));
        if (parent == manifest.entries.end() || !parent->second.folder) return std::nullopt;
    }
    return manifest;
}

}  // namespace strido
