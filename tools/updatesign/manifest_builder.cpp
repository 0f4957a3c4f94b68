/*
 * Builds the manifest of a staged application folder and writes it out with its signature.
 * manifestOfFolder walks the folder recursively, records each entry under its path relative to the
 * folder, and hashes plain files through hashFile. Any name the manifest rejects, any unreadable
 * entry, or anything other than a plain file or folder ends the walk with a message in `problem`.
 * writeSignedManifest then stores the signed text and the signature in the folder's parent,
 * manifest first.
 */
#include "manifest_builder.h"

#include "update/sha256_digest.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace strido {

namespace fs = std::filesystem;

namespace {

// Streams the file in 64 KiB chunks. The loop also takes the final partial chunk, where read()
// fails but gcount() is non-zero, so a 100000-byte file gives updates of 65536 and 34464 bytes and
// a size of 100000. Returns false when the file cannot be opened or no digest comes back.
bool hashFile(const fs::path& path, std::uint64_t& size, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Sha256Digest digest;
    char buffer[64 * 1024];
    size = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        digest.update(buffer, static_cast<std::size_t>(in.gcount()));
        size += static_cast<std::uint64_t>(in.gcount());
    }
    hex = digest.finishHex();
    return !hex.empty();
}

bool writeFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The stream's state after the flush reports whether the write and the flush both succeeded.
    return static_cast<bool>(out.flush());
}

}  // namespace

std::optional<UpdateManifest> manifestOfFolder(const std::string& appFolder, const std::string& version,
                                               const std::string& keyId, std::string& problem) {
    UpdateManifest manifest;
    manifest.version = version;
    manifest.keyId = keyId;
    std::error_code ec;
    // The iterator reports errors through ec instead of throwing. The loop stops at the first one,
    // and the check after the loop turns it into a problem.
    for (auto it = fs::recursive_directory_iterator(appFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Paths are relative to the folder and use '/' as separator, e.g. "Contents/MacOS/run".
        const std::string path = fs::relative(it->path(), appFolder).generic_string();
        if (!UpdateManifest::safePath(path)) {
            problem = "a name no manifest can carry: " + path;
            return std::nullopt;
        }
        struct stat st {};
        // lstat does not follow links, so a symbolic link falls into the last branch and is
        // refused instead of being hashed as its target.
        if (lstat(it->path().c_str(), &st) != 0) {
            problem = "cannot read " + path;
            return std::nullopt;
        }
        UpdateManifest::Entry entry;
        if (S_ISDIR(st.st_mode)) {
            entry.folder = true;
            entry.mode = 0755;
        } else if (S_ISREG(st.st_mode)) {
            // Only the owner's execute bit decides the mode: 0700 gives 0755, and 0664 gives 0644.
            entry.mode = (st.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
            if (!hashFile(it->path(), entry.size, entry.sha256)) {
                problem = "cannot read " + path;
                return std::nullopt;
            }
        } else {
            problem = path + " is neither a plain file nor a folder";
            return std::nullopt;
        }
        manifest.entries.emplace(path, entry);
    }
    if (ec) {
        problem = "cannot list " + appFolder + ": " + ec.message();
        return std::nullopt;
    }
    return manifest;
}

bool writeSignedManifest(const std::string& appFolder, const std::string& text, const std::string& signature) {
    const fs::path beside = fs::path(appFolder).parent_path();
    // The signature is written only after the manifest write succeeds; if the manifest write
    // fails, no signature is written.
    return writeFile(beside / UpdateManifest::kFileName, text) &&
           writeFile(beside / UpdateManifest::kSignatureName, signature);
}

}  // namespace strido
