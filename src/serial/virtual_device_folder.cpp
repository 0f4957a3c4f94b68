#include "serial/virtual_device_folder.h"

#include "core/log.h"
#include "core/private_folder.h"
#include "core/resource_paths.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

SerialDeviceInfo deviceForLink(const fs::path& link, const fs::path& target) {
    const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
    SerialDeviceInfo info;
    info.calloutPath = resolved.lexically_normal().string();
    info.dialinPath = info.calloutPath;
    info.ttyName = link.filename().string();
    info.baseName = info.ttyName;
    info.clientType = "IOSerialStream";
    return info;
}

// Every folder from the first one that is missing down to the device folder itself is made private.
bool makePrivateFolders(const fs::path& folder) {
    // A folder that cannot be looked into (another user's) is a failure to report, not an exception.
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return true;
    if (error && error != std::errc::no_such_file_or_directory) return false;
    if (!makePrivateFolders(folder.parent_path())) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

fs::path tmpFallback() { return fs::path("/tmp") / ("stridorun-" + std::to_string(::getuid())); }

// The folders that must be this user's own for the links in `folder` to be taken: below the runtime
// folder or the /tmp fallback, every folder from that one down to the device folder (someone who may
// change any of them may put their own links there); elsewhere the device folder itself.
std::vector<fs::path> guardedFolders(const fs::path& folder) {
    // "/run/user/1000/" and "/run/user/1000" name the same folder.
    const auto normal = [](const fs::path& path) {
        const fs::path n = path.lexically_normal();
        return n.has_relative_path() && n.filename().empty() ? n.parent_path() : n;
    };
    const fs::path device = normal(folder);
    const std::string runtime = PrivateFolder::runtimeDirectory();
    for (const fs::path& top : {runtime.empty() ? fs::path() : normal(runtime), tmpFallback()}) {
        if (top.empty()) continue;
        const auto [topEnd, deviceAt] = std::mismatch(top.begin(), top.end(), device.begin(), device.end());
        if (topEnd != top.end()) continue;
        std::vector<fs::path> chain{top};
        fs::path walked = top;
        for (auto part = deviceAt; part != device.end(); ++part) {
            if (part->empty()) continue;
            walked /= *part;
            chain.push_back(walked);
        }
        return chain;
    }
    return {device};
}

// A link names a watch only when it is this user's (or root's), and so is the device it leads to, or
// that is one of the system's device nodes (root's): another user's link or terminal is their fake watch.
bool trustedLink(const fs::path& link, const SerialDeviceInfo& device) {
    struct stat linkStat {};
    struct stat target {};
    if (::lstat(link.c_str(), &linkStat) != 0 || (linkStat.st_uid != ::geteuid() && linkStat.st_uid != 0)) {
        return false;
    }
    return ::stat(device.calloutPath.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
           (target.st_uid == ::geteuid() || target.st_uid == 0);
}

}  // namespace

VirtualDeviceFolder::VirtualDeviceFolder(MainLoop& loop, std::string folder, DeviceChangeHandler handler)
    : folder_(std::move(folder)), handler_(std::move(handler)), loop_(loop.handle()) {}

VirtualDeviceFolder::~VirtualDeviceFolder() {
    // Changes already handed over find the folder gone; the loop may outlive it.
    life_.end();
    stop_.notify();
    if (thread_.joinable()) thread_.join();
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

std::string VirtualDeviceFolder::defaultFolder() {
    const std::string fromEnvironment = environmentValue("STRIDORUN_DEVICE_DIR");
    if (!fromEnvironment.empty()) return fromEnvironment;
    const std::string runtime = PrivateFolder::runtimeFolder();
    if (!runtime.empty()) return (fs::path(runtime) / "devices").string();
    return (tmpFallback() / "devices").string();
}

bool VirtualDeviceFolder::prepareFolder(const std::string& folder) {
    if (!makePrivateFolders(fs::path(folder))) {
        Log::format("Cannot create the device folder %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    return trusted(folder, true);
}

bool VirtualDeviceFolder::trusted(const std::string& folder, bool sayWhy) {
    for (const auto& guarded : guardedFolders(fs::path(folder))) {
        std::string why;
        if (PrivateFolder::check(guarded.string(), &why)) continue;
        if (sayWhy) Log::line(why + "; simulated watches are not looked for in " + folder);
        return false;
    }
    return true;
}

std::map<std::string, SerialDeviceInfo> VirtualDeviceFolder::scan(const std::string& folder) {
    std::map<std::string, SerialDeviceInfo> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code linkError;
        // Hidden names are links in the making: a tool that swaps a link in place makes it under a
        // hidden name first and renames it over the old one.
        if (entry.path().filename().string().front() == '.' || !entry.is_symlink(linkError)) continue;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (linkError) continue;
        SerialDeviceInfo device = deviceForLink(entry.path(), target);
        if (!trustedLink(entry.path(), device)) continue;
        devices.emplace(entry.path().filename().string(), std::move(device));
    }
    return devices;
}

std::vector<SerialDeviceInfo> VirtualDeviceFolder::start() {
    if (!prepareFolder(folder_)) return {};
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    rewatch();
    known_ = scan(folder_);
    std::vector<SerialDeviceInfo> devices;
    for (const auto& [name, info] : known_) devices.push_back(info);
    // From here on the watching thread owns known_.
    thread_ = std::thread([this] { watch(); });
    return devices;
}

void VirtualDeviceFolder::rewatch() {
    if (inotifyFd_ < 0 || watchDescriptor_ >= 0) return;
    watchDescriptor_ = ::inotify_add_watch(inotifyFd_, folder_.c_str(), kWatchedEvents);
}

void VirtualDeviceFolder::watch() {
    for (;;) {
        rewatch();
        std::array<pollfd, 2> fds{{{stop_.fd(), POLLIN, 0}, {inotifyFd_, POLLIN, 0}}};
        const nfds_t count = watchDescriptor_ >= 0 ? 2 : 1;
        const int ready = ::poll(fds.data(), count, watchDescriptor_ >= 0 ? -1 : kRescanMilliseconds);
        if (ready < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) return;
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            alignas(inotify_event) std::array<char, 4096> events{};
            ssize_t got = 0;
            while ((got = ::read(inotifyFd_, events.data(), events.size())) > 0) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                    // The folder went away (or moved): its watch is gone; rescans take over until it is back.
                    if ((event->mask & IN_IGNORED) != 0) watchDescriptor_ = -1;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        rescan();
    }
}

void VirtualDeviceFolder::rescan() {
    auto now = scan(folder_);
    std::vector<SerialDeviceInfo> arrived;
    std::vector<SerialDeviceInfo> left;
    for (const auto& [name, info] : known_) {
        const auto found = now.find(name);
        if (found == now.end() || !(found->second == info)) left.push_back(info);
    }
    for (const auto& [name, info] : now) {
        const auto found = known_.find(name);
        if (found == known_.end() || !(found->second == info)) arrived.push_back(info);
    }
    known_ = std::move(now);
    if (arrived.empty() && left.empty()) return;
    loop_.post([life = life_.watch(), handler = handler_, arrived, left] {
        if (life.alive()) handler(arrived, left);
    });
}

}  // namespace strido
