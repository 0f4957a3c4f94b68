/*
 * Reads /proc, the device's stat data, the group database, the file's access-list attribute and
 * udev properties to explain who may open a serial device and who has it open. holders walks the
 * numeric /proc entries and keeps processes with a descriptor on the same character device,
 * leaving out a pseudo-terminal's master holder. Every query starts from the path and keeps no
 * state between calls; an unreadable path gives false or an empty result.
 */
#include "serial/port_access.h"

#include <dirent.h>
#include <libudev.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace strido {
namespace {

struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
};
struct UdevDeviceUnref {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Accepts one or more ASCII digits only; empty text is false, and ".", ".." or "self" fail too.
bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// The process's own name, at most the kernel's 16 bytes; what it holds is the process's choice.
std::string commandOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name.substr(0, 64);
}

// A folder that cannot be opened, or a descriptor that fails stat, counts as not holding; only a
// character device with the same rdev matches.
bool holdsDevice(const std::string& pid, dev_t device) {
    const std::string folder = "/proc/" + pid + "/fd";
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isNumber(entry->d_name)) continue;
        struct stat st {};
        // stat follows the descriptor's link to the open file itself, whatever path it was opened by.
        if (::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
            return true;
        }
    }
    return false;
}

// The pseudo-terminal's index of a /dev/pts device; -1 for any other device.
long ptyIndex(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return -1;
    const std::string name = resolved;
    const std::string prefix = "/dev/pts/";
    // rfind at position 0 is a prefix test: /dev/pts/7 gives 7, while /dev/pts/ptmx fails the
    // digit check and gives -1.
    if (name.rfind(prefix, 0) != 0 || !isNumber(name.c_str() + prefix.size())) return -1;
    return std::atol(name.c_str() + prefix.size());
}

// Whether the process holds the master side of pseudo-terminal `index` (its fdinfo names the index):
// such a process is the device itself, as a simulated watch is, not another program using it.
bool servesPty(const std::string& pid, long index) {
    const std::string folder = "/proc/" + pid + "/fdinfo";
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return false;
    // Comparing whole lines keeps index 3 from matching a line for index 31.
    const std::string wanted = "tty-index:\t" + std::to_string(index);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isNumber(entry->d_name)) continue;
        std::ifstream info(folder + "/" + entry->d_name);
        std::string line;
        while (std::getline(info, line)) {
            if (line == wanted) return true;
        }
    }
    return false;
}

std::vector<gid_t> databaseGroups() {
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When 64 slots are too few, getgrouplist returns -1 and writes the needed count back, so one
    // retry at that size is made; a second failure gives an empty list.
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return {};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// The effective group is checked first; getgroups with size 0 only reports the count to allocate.
bool processHasGroup(gid_t group) {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

// POSIX access-list entries as the kernel stores them in "system.posix_acl_access".
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserTag = 0x02;
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;

std::uint32_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    // Byte 0 is the lowest: bytes 02 00 00 00 give 2.
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

std::vector<PortHolder> PortAccess::holders(const std::string& path) {
    struct stat device {};
    // A missing path or one that is not a character device has no holders; this process is skipped
    // by its own pid.
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return {};
    const std::string self = std::to_string(::getpid());
    const long pty = ptyIndex(path);
    std::vector<PortHolder> found;
    DirPtr proc(::opendir("/proc"));
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name) || entry->d_name == self) continue;
        if (!holdsDevice(entry->d_name, device.st_rdev)) continue;
        if (pty >= 0 && servesPty(entry->d_name, pty)) continue;
        found.push_back({static_cast<pid_t>(std::atol(entry->d_name)), commandOf(entry->d_name)});
    }
    return found;
}

PortGroup PortAccess::group(const std::string& path) {
    PortGroup result;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return result;
    const struct group* entry = ::getgrgid(st.st_gid);
    result.name = entry != nullptr ? entry->gr_name : std::to_string(st.st_gid);
    // Both read and write bits are needed: mode 0660 gives true, 0640 gives false.
    result.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    for (const gid_t gid : databaseGroups()) {
        if (gid == st.st_gid) result.inDatabase = true;
    }
    result.inThisLogin = processHasGroup(st.st_gid);
    return result;
}

bool PortAccess::aclNamesUser(const std::string& path) {
    std::array<unsigned char, 1024> buffer{};
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", buffer.data(), buffer.size());
    // A failed read (size -1), fewer than 4 bytes, or a header version other than 2 means no
    // entries are read.
    if (size < static_cast<ssize_t>(kAclHeader) || littleEndian(buffer.data(), 4) != kAclVersion) return false;
    const uid_t self = ::geteuid();
    // Each 8-byte entry has its 2-byte tag at offset 0 and 4-byte id at offset 4; a trailing
    // partial entry is skipped. With size 20, entries start at 4 and 12.
    for (std::size_t at = kAclHeader; at + kAclEntry <= static_cast<std::size_t>(size); at += kAclEntry) {
        const auto tag = static_cast<std::uint16_t>(littleEndian(buffer.data() + at, 2));
        const std::uint32_t id = littleEndian(buffer.data() + at + 4, 4);
        if (tag == kAclUserTag && id == self) return true;
    }
    return false;
}

bool PortAccess::modemManagerIgnores(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // A failed context gives false; a failed device lookup leaves the loop with nothing to walk,
    // so the answer is false too.
    const std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) return false;
    const std::unique_ptr<udev_device, UdevDeviceUnref> device(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
    // udev passes the property down from the USB device; a parent is looked at too, for rules that set
    // it there only. Parents belong to the child and are not unreferenced.
    for (udev_device* at = device.get(); at != nullptr; at = udev_device_get_parent(at)) {
        const char* value = udev_device_get_property_value(at, "ID_MM_DEVICE_IGNORE");
        // Only the exact value "1" counts, and the first device in the chain that has it ends the
        // walk.
        if (value != nullptr && std::strcmp(value, "1") == 0) return true;
    }
    return false;
}

}  // namespace strido
