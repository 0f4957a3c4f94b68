#include "cli/sync_lock.h"

#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace strido {

std::string SyncLock::path(const std::string& applicationFolder) {
    const std::string runtime = PrivateFolder::runtimeFolder();
    return (runtime.empty() ? applicationFolder : runtime) + "/sync.lock";
}

SyncLock::SyncLock(const std::string& applicationFolder) {
    const std::string file = path(applicationFolder);
    // The lock is taken only in a folder no one else can change: in one they could, they could hold it
    // for ever or lead its creation elsewhere through a link. The runtime folder itself must be private
    // too; the folder in it is made private, and a link or another user's folder there is refused.
    const std::string runtime = PrivateFolder::runtimeDirectory();
    if (!runtime.empty() && !PrivateFolder::check(runtime, &problem_)) return;
    const UniqueFd folder = PrivateFolder::make(file.substr(0, file.rfind('/')), &problem_);
    if (!folder.valid()) return;
    UniqueFd fd(::openat(folder.get(), "sync.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        problem_ = "cannot open " + file + ": " + std::strerror(errno);
        return;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_uid != ::getuid() || !S_ISREG(status.st_mode)) {
        problem_ = file + " is not a file of this user's";
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        heldByAnother_ = errno == EWOULDBLOCK;
        if (!heldByAnother_) problem_ = "cannot lock " + file + ": " + std::strerror(errno);
        return;
    }
    fd_ = std::move(fd);
}

}  // namespace strido
