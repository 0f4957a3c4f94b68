/*
 * Places a simulated device in a folder as a symbolic link to its device path, and takes it away
 * again. defaultDeviceDirectory picks the folder, create makes the folder and the link, and remove
 * deletes the link only while it still points where create aimed it. When the folder lies two
 * levels below /tmp, its parent must be a folder owned by this user, and that parent is narrowed
 * to owner-only access.
 */
#include "tools/watchsim/device_link.h"

#include "core/log.h"
#include "core/resource_paths.h"
#include "tools/watchsim/watch_simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace strido {

namespace fs = std::filesystem;

// An explicitly configured folder wins, then the user's runtime folder, then a per-user folder
// under /tmp. An empty value counts as unset.
std::string defaultDeviceDirectory() {
    const std::string configured = environmentValue("STRIDORUN_DEVICE_DIR");
    if (!configured.empty()) return configured;
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/stridorun/devices";
    return strprintf("/tmp/stridorun-%u/devices", static_cast<unsigned>(::getuid()));
}

namespace {

// Reads errno, so it must be called straight after the failing system call.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// In a shared folder such as /tmp, a folder someone else made (or a link planted in its place)
// would let them redirect or watch the devices: only a private folder of our own is used.
void requirePrivateFolder(const fs::path& folder) {
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) fail("cannot inspect " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::runtime_error(folder.string() + " is not a folder of this user");
    // Any group or other permission bits cause the folder to be reset to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) fail("cannot restrict " + folder.string());
}

void makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());
    const fs::path top = folder.parent_path();
    // For /tmp/stridorun-1000/devices, top is /tmp/stridorun-1000, which gets checked; folders
    // placed anywhere else are not checked.
    if (top.parent_path() == "/tmp") requirePrivateFolder(top);
}

}  // namespace

DeviceLink::DeviceLink(std::string folder, std::string name)
    : folder_(std::move(folder)), path_((fs::path(folder_) / name).string()) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw std::invalid_argument("device link name must be a plain file name");
}

void DeviceLink::create(const std::string& target) {
    makeFolder(folder_);
    struct stat info{};
    if (::lstat(path_.c_str(), &info) == 0) {
        // Anything other than a link at that path is left alone and refused.
        if (!S_ISLNK(info.st_mode)) throw std::runtime_error(path_ + " exists and is not a link");
        Log::line("watchsim: replacing the old link " + path_);
        if (::unlink(path_.c_str()) != 0) fail("cannot remove " + path_);
    }
    if (::symlink(target.c_str(), path_.c_str()) != 0) fail("cannot link " + path_);
    // The target is recorded only once the link exists, so remove() does nothing if create()
    // failed or was never called.
    target_ = target;
}

void DeviceLink::remove() {
    if (target_.empty()) return;
    std::error_code error;
    // read_symlink yields an empty path on error, which never equals the non-empty target. target_
    // is cleared either way, so a second remove() does nothing.
    if (fs::read_symlink(path_, error) == target_) ::unlink(path_.c_str());
    target_.clear();
}

}  // namespace strido
