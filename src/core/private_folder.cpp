/*
 * Decides whether a path is a folder only this user can change, and makes and opens one. check
 * looks at the name with lstat, so a link there is reported rather than followed. make creates the
 * folder, opens it with O_NOFOLLOW and judges the opened descriptor with fstat, so the folder
 * checked is the very one returned. Every refusal goes through refuse, which writes the same
 * sentence into *why and returns false.
 */
#include "core/private_folder.h"

#include "core/resource_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace strido {
namespace {

// What keeps a looked-at folder from being private, or nothing.
std::string problemOf(const struct stat& st) {
    // The link test comes first, because lstat describes the link itself. For the write test, mode
    // 0755 passes while 0775 or 0757 is refused.
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write in it";
    return {};
}

bool refuse(const std::string& path, const std::string& problem, std::string* why) {
    if (why != nullptr) {
        *why = "The folder " + path + " is not used: " + problem +
               " (only a folder of this user's own that no one else may write is used)";
    }
    return false;
}

}  // namespace

bool PrivateFolder::check(const std::string& path, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return refuse(path, std::strerror(errno), why);
    const std::string problem = problemOf(st);
    // An empty problem returns true without calling refuse; otherwise refuse fills *why and the
    // result is false.
    return problem.empty() || refuse(path, problem, why);
}

UniqueFd PrivateFolder::make(const std::string& path, std::string* why) {
    // An existing name (EEXIST) is not an error here: its mode is left as it is, and the open and
    // checks below judge it. A new folder's 0700 is further narrowed by the umask.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(path, std::string("it cannot be made: ") + std::strerror(errno), why);
        return UniqueFd();
    }
    // O_NOFOLLOW: a link planted at the name fails here (ELOOP) instead of leading elsewhere.
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        // The open's error is saved before check runs, because check's own calls may overwrite
        // errno.
        const int error = errno;
        // The look at the name says what stood there (a link fails with ELOOP or ENOTDIR).
        if (check(path, why)) refuse(path, std::strerror(error), why);
        return UniqueFd();
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        refuse(path, std::strerror(errno), why);
        return UniqueFd();
    }
    if (const std::string problem = problemOf(st); !problem.empty()) {
        refuse(path, problem, why);
        return UniqueFd();
    }
    return folder;
}

std::string PrivateFolder::runtimeDirectory() {
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR");
    // A relative value is treated as if the variable were unset.
    return !runtime.empty() && runtime.front() == '/' ? runtime : std::string{};
}

std::string PrivateFolder::runtimeFolder() {
    const std::string runtime = runtimeDirectory();
    return runtime.empty() ? std::string{} : runtime + "/stridorun";
}

}  // namespace strido
