#include "update/bundle_swap.h"

#include "core/log.h"
#include "core/unique_fd.h"
#include "core/write_all.h"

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

namespace strido {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
constexpr const char* kStagingPrefix = ".StridoRun.app.new-";
constexpr const char* kProgramFolder = "bin";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string copyFile(int srcDir, int dstDir, const char* name, mode_t mode, const std::string& shown) {
    const UniqueFd in(openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return failure("cannot read " + shown, errno);
    struct stat st {};
    if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return shown + " is not a plain file";
    const UniqueFd out(openat(dstDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return failure("cannot create " + shown, errno);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failure("cannot read " + shown, errno);
        if (got == 0) break;
        if (!writeAll(out.get(), buffer, static_cast<size_t>(got))) return failure("cannot write " + shown, errno);
    }
    // Written permissions, not the umask's, and on disk before the swap makes the file live.
    if (fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0) return failure("cannot finish " + shown, errno);
    return {};
}

// Copies the folder's plain files and folders, depth first, refusing anything else. Files get
// `fileMode`; the top level's "bin" folder holds the programs.
std::string copyTree(int srcDir, int dstDir, const std::string& shown, mode_t fileMode, bool top) {
    const int listFd = fcntl(srcDir, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return failure("cannot list " + shown, errno);
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
    if (!dir) {
        ::close(listFd);
        return failure("cannot list " + shown, errno);
    }
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const std::string entryShown = shown + "/" + name;
        struct stat st {};
        if (fstatat(srcDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failure("cannot read " + entryShown, errno);
        std::string problem;
        if (S_ISDIR(st.st_mode)) {
            if (mkdirat(dstDir, name, kFolderMode) != 0) return failure("cannot create " + entryShown, errno);
            const UniqueFd from(openat(srcDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const UniqueFd to(openat(dstDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!from.valid() || !to.valid()) return failure("cannot open " + entryShown, errno);
            if (fchmod(to.get(), kFolderMode) != 0) return failure("cannot set up " + entryShown, errno);
            const bool programs = top && std::strcmp(name, kProgramFolder) == 0;
            problem = copyTree(from.get(), to.get(), entryShown, programs ? kProgramMode : kDataMode, false);
        } else if (S_ISREG(st.st_mode)) {
            problem = copyFile(srcDir, dstDir, name, fileMode, entryShown);
        } else {
            problem = entryShown + " is neither a plain file nor a folder";
        }
        if (!problem.empty()) return problem;
    }
    return {};
}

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

std::string BundleSwap::install(const std::string& source, const std::string& installed) {
    const fs::path from(source);
    const fs::path target(installed);
    if (!namedAsBundle(from) || !namedAsBundle(target)) {
        return std::string("both folders must be absolute paths named ") + kBundleName;
    }
    if (!isRealFolder(from)) return source + " is not a folder";
    if (!isRealFolder(target)) return installed + " is not an installed program's folder";

    const fs::path parent = target.parent_path();
    const UniqueFd parentDir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd sourceDir(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parentDir.valid() || !sourceDir.valid()) return failure("cannot open the folders", errno);

    std::string stagingPath = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (mkdtemp(stagingPath.data()) == nullptr) return failure("cannot create a folder in " + parent.string(), errno);
    const std::string staging = fs::path(stagingPath).filename().string();

    std::string problem;
    {
        const UniqueFd stagingDir(openat(parentDir.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!stagingDir.valid()) {
            problem = failure("cannot open " + stagingPath, errno);
        } else {
            problem = copyTree(sourceDir.get(), stagingDir.get(), kBundleName, kDataMode, true);
            if (problem.empty() && (fchmod(stagingDir.get(), kFolderMode) != 0 || fsync(stagingDir.get()) != 0)) {
                problem = failure("cannot finish the copy", errno);
            }
        }
    }
    if (problem.empty()) {
        const std::string aside = staging + ".old";
        problem = swapInPlace(parentDir.get(), staging, aside);
        if (problem.empty()) {
            fsync(parentDir.get());
            // After an exchange the old program sits under the staging name, after two moves under `aside`.
            removeQuietly(parent / staging);
            removeQuietly(parent / aside);
            return {};
        }
    }
    removeQuietly(stagingPath);
    return problem;
}

}  // namespace strido
