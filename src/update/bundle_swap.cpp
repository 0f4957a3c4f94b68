#include "update/bundle_swap.h"

#include "core/log.h"
#include "core/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace strido {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingPrefix = ".StridoRun.app.new-";
// mkdtemp's XXXXXX, and the name the old program may have been moved aside to.
constexpr std::size_t kStagingRandom = 6;
constexpr const char* kAsideSuffix = ".old";
constexpr mode_t kFolderMode = 0755;
// Far deeper than a program folder goes; a deeper tree is not one of ours and is left alone.
constexpr int kMaxRemoveDepth = 32;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool namedAsBundle(const fs::path& path) { return path.is_absolute() && path.filename() == BundleSwap::kBundleName; }

bool isRealFolder(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Swaps the two names in one step where the file system can; otherwise moves the old folder aside,
// the new one in, and the old one back if the second step fails.
std::string swapInPlace(int parentDir, const std::string& staging, const std::string& aside) {
    if (renameat2(parentDir, staging.c_str(), parentDir, BundleSwap::kBundleName, RENAME_EXCHANGE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return failure("cannot swap in the new program", errno);
    if (renameat(parentDir, BundleSwap::kBundleName, parentDir, aside.c_str()) != 0) {
        return failure("cannot move the installed program aside", errno);
    }
    if (renameat(parentDir, staging.c_str(), parentDir, BundleSwap::kBundleName) != 0) {
        const int error = errno;
        renameat(parentDir, aside.c_str(), parentDir, BundleSwap::kBundleName);
        return failure("cannot move the new program in", error);
    }
    return {};
}

// A name the helper itself gives: the staging folder, or the old program moved aside beside it.
bool isStagingName(const std::string& name) {
    const std::size_t prefix = std::strlen(kStagingPrefix);
    if (name.size() < prefix + kStagingRandom || name.compare(0, prefix, kStagingPrefix) != 0) return false;
    const std::string rest = name.substr(prefix + kStagingRandom);
    return rest.empty() || rest == kAsideSuffix;
}

// Removes the folder `name` in dirFd and everything in it, never through a link: every folder is
// opened with O_NOFOLLOW relative to the one above it, so a link swapped in anywhere is only unlinked.
bool removeTree(int dirFd, const char* name, int depth) {
    if (depth > kMaxRemoveDepth) return false;
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        struct stat st {};
        if (fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool removed = S_ISDIR(st.st_mode) ? removeTree(fd, child.c_str(), depth + 1)
                                                 : unlinkat(fd, child.c_str(), 0) == 0;
        whole = whole && removed;
    }
    return whole && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// A helper killed in the middle of an install (or the power gone) leaves its staging folder, a partial
// copy or the old program, beside the installed one for good. Only the helper's own names are taken,
// only real folders (not links) of root or of the user who asks now; anything else there is left alone.
void removeStagingLeftovers(int parentDir, const fs::path& parent, uid_t owner) {
    const int listFd = fcntl(parentDir, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, DirCloser> dir(listFd >= 0 ? fdopendir(listFd) : nullptr);
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (!isStagingName(name) || fstatat(parentDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == owner)) leftovers.push_back(name);
    }
    for (const auto& name : leftovers) {
        if (removeTree(parentDir, name.c_str(), 0)) {
            Log::line("Removed " + (parent / name).string() + ", left by an install that did not finish");
        } else {
            Log::line("Could not remove all of " + (parent / name).string() + ", left by an earlier install");
        }
    }
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) Log::format("Could not remove %s: %s", path.c_str(), ec.message().c_str());
}

}  // namespace

UpdateRefusal BundleSwap::install(const std::string& unpacked, const std::string& installed, uid_t owner,
                                 const SignedUpdate::Keys& keys) {
    const fs::path target(installed);
    if (!namedAsBundle(target) || !isRealFolder(target)) {
        return {UpdateCheck::CopyFailed, installed + " is not an installed program's folder"};
    }
    if (packageManaged(target)) return {UpdateCheck::PackageManaged, installed};

    const fs::path parent = target.parent_path();
    const UniqueFd parentDir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentDir.valid()) return {UpdateCheck::CopyFailed, failure("cannot open " + parent.string(), errno)};
    // An install running beside this one at the same moment may lose its staging folder here; it then
    // fails as a failed copy does, with the installed program whole.
    removeStagingLeftovers(parentDir.get(), parent, owner);

    std::string stagingPath = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (mkdtemp(stagingPath.data()) == nullptr) {
        return {UpdateCheck::CopyFailed, failure("cannot create a folder in " + parent.string(), errno)};
    }
    const std::string staging = fs::path(stagingPath).filename().string();

    UpdateRefusal result;
    {
        const UniqueFd stagingDir(openat(parentDir.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!stagingDir.valid()) {
            result = {UpdateCheck::CopyFailed, failure("cannot open " + stagingPath, errno)};
        } else {
            result = SignedUpdate::check(unpacked, owner, keys, stagingDir.get());
            if (result.passed() && (fchmod(stagingDir.get(), kFolderMode) != 0 || fsync(stagingDir.get()) != 0)) {
                result = {UpdateCheck::CopyFailed, failure("cannot finish the copy", errno)};
            }
        }
    }
    if (result.passed()) {
        const std::string aside = staging + ".old";
        const std::string problem = swapInPlace(parentDir.get(), staging, aside);
        if (problem.empty()) {
            fsync(parentDir.get());
            // After an exchange the old program sits under the staging name, after two moves under `aside`.
            removeQuietly(parent / staging);
            removeQuietly(parent / aside);
            return {};
        }
        result = {UpdateCheck::CopyFailed, problem};
    }
    removeQuietly(stagingPath);
    return result;
}

// /usr belongs to the package manager, except /usr/local, which the system keeps for the
// administrator's own installs.
bool BundleSwap::packageManaged(const std::filesystem::path& appFolder) {
    const std::string path = appFolder.lexically_normal().string();
    return path.rfind("/usr/", 0) == 0 && path.rfind("/usr/local/", 0) != 0;
}

}  // namespace strido
