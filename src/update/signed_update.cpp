#include "update/signed_update.h"

#include "core/unique_fd.h"
#include "core/write_all.h"
#include "settings/tool_version.h"
#include "update/built_in_update_key.h"
#include "update/sha256_digest.h"
#include "update/update_limits.h"
#include "update/update_manifest.h"
#include "update/update_version.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace strido {

namespace {

constexpr const char* kBundleName = "StridoRun.app";
constexpr std::size_t kCopyChunk = 64 * 1024;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

UpdateRefusal refuse(UpdateCheck check, std::string detail = {}) { return {check, std::move(detail)}; }

// Opens one entry of a folder the user controls. The entry is looked at before it is opened, so no
// device or pipe is ever opened; it is opened without following a link and without blocking, and the
// opened object must be the one looked at: a plain file or a folder, owned by `owner`, a file with no
// other hard link (which could name a file the user may not read).
UpdateRefusal openEntry(int dirFd, const char* name, const std::string& shown, uid_t owner, UniqueFd& fd,
                        struct stat& st) {
    struct stat before {};
    if (fstatat(dirFd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return refuse(errno == ENOENT ? UpdateCheck::MissingFile : UpdateCheck::UnsafeFile, shown);
    }
    if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) return refuse(UpdateCheck::UnsafeFile, shown);
    fd = UniqueFd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return refuse(errno == ENOENT ? UpdateCheck::MissingFile : UpdateCheck::UnsafeFile, shown);
    if (fstat(fd.get(), &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        return refuse(UpdateCheck::UnsafeFile, shown);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refuse(UpdateCheck::UnsafeFile, shown);
    if (st.st_uid != owner || (S_ISREG(st.st_mode) && st.st_nlink != 1)) return refuse(UpdateCheck::UnsafeFile, shown);
    return {};
}

// Reads a small file whole; TooLarge past `limit` bytes.
UpdateRefusal readSmallFile(int dirFd, const char* name, uid_t owner, std::uint64_t limit, std::string& text) {
    UniqueFd fd;
    struct stat st {};
    if (auto refused = openEntry(dirFd, name, name, owner, fd, st); !refused.passed()) {
        if (refused.check == UpdateCheck::MissingFile) refused.check = UpdateCheck::Unsigned;
        return refused;
    }
    if (!S_ISREG(st.st_mode)) return refuse(UpdateCheck::UnsafeFile, name);
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(UpdateCheck::UnsafeFile, name);
        if (got == 0) return {};
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return refuse(UpdateCheck::TooLarge, name);
    }
}

// The key line of a manifest that fails its signature: it tells another key from a damaged signature.
bool namesKey(const std::string& text, const std::string& keyId) {
    return text.find("\nkey " + keyId + "\n") != std::string::npos;
}

class TreePass {
public:
    TreePass(const UpdateManifest& manifest, uid_t owner) : manifest_(manifest), owner_(owner) {}

    // Checks (and copies into `to` when it is a folder) the folder `from`, which is `prefix` inside the
    // program folder.
    UpdateRefusal folder(int from, int to, const std::string& prefix) {
        const int listFd = fcntl(from, F_DUPFD_CLOEXEC, 0);
        if (listFd < 0) return refuse(UpdateCheck::UnsafeFile, prefix);
        const std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
        if (!dir) {
            ::close(listFd);
            return refuse(UpdateCheck::UnsafeFile, prefix);
        }
        while (const dirent* entry = readdir(dir.get())) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            const std::string path = prefix.empty() ? std::string(name) : prefix + "/" + name;
            const auto listed = manifest_.entries.find(path);
            if (listed == manifest_.entries.end()) return refuse(UpdateCheck::ExtraFile, path);
            if (!seen_.insert(path).second) return refuse(UpdateCheck::ExtraFile, path);
            UniqueFd fd;
            struct stat st {};
            if (auto refused = openEntry(from, name, path, owner_, fd, st); !refused.passed()) return refused;
            if (S_ISDIR(st.st_mode) != listed->second.folder) return refuse(UpdateCheck::FileChanged, path);
            const auto refused = listed->second.folder ? subfolder(fd.get(), to, name, path)
                                                       : file(fd.get(), to, name, path, listed->second);
            if (!refused.passed()) return refused;
        }
        return {};
    }

    UpdateRefusal allSeen() const {
        for (const auto& [path, entry] : manifest_.entries) {
            if (seen_.count(path) == 0) return refuse(UpdateCheck::MissingFile, path);
        }
        return {};
    }

private:
    UpdateRefusal subfolder(int from, int to, const char* name, const std::string& path) {
        if (to < 0) return folder(from, -1, path);
        if (mkdirat(to, name, 0700) != 0) return refuse(UpdateCheck::CopyFailed, path);
        const UniqueFd made(openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.valid() || fchmod(made.get(), 0755) != 0) return refuse(UpdateCheck::CopyFailed, path);
        return folder(from, made.get(), path);
    }

    // Hashes the file from its descriptor, copying each piece as it is hashed; reads one byte past the
    // listed size at most, so a file that grew is caught without reading it whole.
    UpdateRefusal file(int from, int to, const char* name, const std::string& path, const UpdateManifest::Entry& listed) {
        UniqueFd out;
        if (to >= 0) {
            out = UniqueFd(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!out.valid()) return refuse(UpdateCheck::CopyFailed, path);
        }
        Sha256Digest digest;
        std::uint64_t total = 0;
        std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
        for (;;) {
            const std::uint64_t room = listed.size + 1 - total;
            const ssize_t got = read(from, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, room)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return refuse(UpdateCheck::UnsafeFile, path);
            if (got == 0) break;
            total += static_cast<std::uint64_t>(got);
            if (total > listed.size) return refuse(UpdateCheck::FileChanged, path);
            digest.update(buffer.get(), static_cast<std::size_t>(got));
            if (out.valid() && !writeAll(out.get(), buffer.get(), static_cast<std::size_t>(got))) {
                return refuse(UpdateCheck::CopyFailed, path);
            }
        }
        if (total != listed.size || digest.finishHex() != listed.sha256) return refuse(UpdateCheck::FileChanged, path);
        // The manifest's mode, not the umask's, and on disk before a swap can make the file live.
        if (out.valid() && (fchmod(out.get(), listed.mode) != 0 || fsync(out.get()) != 0)) {
            return refuse(UpdateCheck::CopyFailed, path);
        }
        return {};
    }

    const UpdateManifest& manifest_;
    const uid_t owner_;
    std::set<std::string> seen_;
};

}  // namespace

SignedUpdate::Keys SignedUpdate::builtIn() { return {builtInUpdateKey(), kToolVersion}; }

UpdateRefusal SignedUpdate::check(const std::string& folder, uid_t owner, const Keys& keys, int copyInto) {
    const UniqueFd top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!top.valid() || fstat(top.get(), &st) != 0) return refuse(UpdateCheck::MissingFile, folder);
    // Only the user may change what is checked here, so no one else can swap a file in between.
    if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(UpdateCheck::UnsafeFile, folder);

    // Beside the program folder only its manifest and signature.
    {
        const int listFd = fcntl(top.get(), F_DUPFD_CLOEXEC, 0);
        const std::unique_ptr<DIR, DirCloser> dir(listFd >= 0 ? fdopendir(listFd) : nullptr);
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            return refuse(UpdateCheck::UnsafeFile, folder);
        }
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kBundleName || name == UpdateManifest::kFileName ||
                name == UpdateManifest::kSignatureName) {
                continue;
            }
            return refuse(UpdateCheck::ExtraFile, name);
        }
    }

    std::string text;
    std::string signature;
    if (auto refused = readSmallFile(top.get(), UpdateManifest::kFileName, owner, update_limits::kMaxManifestBytes, text);
        !refused.passed()) {
        return refused;
    }
    if (auto refused = readSmallFile(top.get(), UpdateManifest::kSignatureName, owner, update_signature::kSignatureSize, signature);
        !refused.passed()) {
        if (refused.check == UpdateCheck::TooLarge) refused.check = UpdateCheck::BadSignature;
        return refused;
    }
    if (!update_signature::verify(keys.key, text, signature)) {
        const bool ours = namesKey(text, update_signature::keyId(keys.key));
        return refuse(ours ? UpdateCheck::BadSignature : UpdateCheck::OtherKey, UpdateManifest::kFileName);
    }
    bool tooLarge = false;
    const auto manifest = UpdateManifest::parse(text, &tooLarge);
    if (!manifest) return refuse(tooLarge ? UpdateCheck::TooLarge : UpdateCheck::BadManifest, UpdateManifest::kFileName);
    if (manifest->keyId != update_signature::keyId(keys.key)) return refuse(UpdateCheck::OtherKey, UpdateManifest::kFileName);
    if (!UpdateVersion::valid(manifest->version)) return refuse(UpdateCheck::BadVersion, manifest->version);
    if (!UpdateVersion::valid(keys.runningVersion) || UpdateVersion::compare(manifest->version, keys.runningVersion) <= 0) {
        return refuse(UpdateCheck::NotNewer, manifest->version + " is not newer than " + keys.runningVersion);
    }

    UniqueFd bundle;
    if (auto refused = openEntry(top.get(), kBundleName, kBundleName, owner, bundle, st); !refused.passed()) return refused;
    if (!S_ISDIR(st.st_mode)) return refuse(UpdateCheck::UnsafeFile, kBundleName);
    TreePass pass(*manifest, owner);
    if (auto refused = pass.folder(bundle.get(), copyInto, {}); !refused.passed()) return refused;
    return pass.allSeen();
}

}  // namespace strido
