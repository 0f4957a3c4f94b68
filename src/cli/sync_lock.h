#pragma once

#include "core/unique_fd.h"

#include <string>

namespace strido {

// One sync at a time for the user: an exclusive lock on "sync.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR/stridorun), or in the application folder when there is no runtime folder. Held
// for as long as the object lives; the system lets it go with the process, however that ends. Taken
// only in private folders (PrivateFolder): a runtime folder that is not the user's own is refused.
class SyncLock {
public:
    // Tries once, without waiting.
    explicit SyncLock(const std::string& applicationFolder);
    bool held() const { return fd_.valid(); }
    // Why the lock was not taken: another sync holds it, or what went wrong with the file.
    bool heldByAnother() const { return heldByAnother_; }
    const std::string& problem() const { return problem_; }
    // Where the lock file is for this user.
    static std::string path(const std::string& applicationFolder);

private:
    UniqueFd fd_;
    bool heldByAnother_ = false;
    std::string problem_;
};

}  // namespace strido
