#include "cli/sync_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace strido {

std::string SyncLock::path(const std::string& applicationFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/stridorun/sync.lock";
    return applicationFolder + "/sync.lock";
}

SyncLock::SyncLock(const std::string& applicationFolder) {
    const std::string file = path(applicationFolder);
    // The runtime folder is the user's own; the folder in it is made private, and an existing one of
    // someone else's, or a link, is refused by the open below.
    const std::string folder = file.substr(0, file.rfind('/'));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem_ = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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
