#include "update/bundle_swap.h"

#include "core/log.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace strido {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingPrefix = ".StridoRun.app.new-";
constexpr mode_t kFolderMode = 0755;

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
