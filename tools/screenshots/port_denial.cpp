#include "port_denial.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace strido {
namespace {

constexpr uid_t kNobody = 65534;

gid_t groupNamed(const char* name, gid_t fallback) {
    const group* entry = ::getgrnam(name);
    return entry != nullptr ? entry->gr_gid : fallback;
}

// The calling thread's capabilities (the system calls act on one thread, not the process).
bool threadCapabilities(std::array<__user_cap_data_struct, 2>& data, bool set) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data.data()) == 0;
}

}  // namespace

bool PortDenial::possible(Kind kind) { return kind == Kind::NotInGroup || ::geteuid() == 0; }

PortDenial::PortDenial(const std::string& path, Kind kind) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
        throw std::runtime_error("no device behind " + path);
    }
    if (!possible(kind)) throw std::runtime_error("only root can take a group out of this login");
    device_ = resolved;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    mode_ = st.st_mode & 07777;
    if (::geteuid() != 0) {
        // The user's own device, closed to everyone.
        if (::chmod(device_.c_str(), 0) != 0) throw std::runtime_error("cannot close " + device_);
        return;
    }
    gid_t deviceGroup = groupNamed("dialout", kNobody);
    if (kind == Kind::GroupNotInLogin) {
        // Root's own group, which the database always gives root, taken out of the process.
        const passwd* root = ::getpwuid(0);
        deviceGroup = root != nullptr ? root->pw_gid : 0;
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(static_cast<int>(groups.size()), groups.data()) < 0) throw std::runtime_error("no groups");
        groups_ = std::move(groups);
        effectiveGroup_ = ::getegid();
        if (::setgroups(0, nullptr) != 0 || ::setegid(kNobody) != 0) {
            restore();
            throw std::runtime_error("cannot leave root's groups");
        }
    }
    std::array<__user_cap_data_struct, 2> capabilities{};
    // Still root's, or the program would not take it for a watch; its owner may not use it, its group may.
    if (::chown(device_.c_str(), static_cast<uid_t>(-1), deviceGroup) != 0 || ::chmod(device_.c_str(), 0060) != 0 ||
        !threadCapabilities(capabilities, false)) {
        restore();
        throw std::runtime_error("cannot take " + device_ + " out of reach");
    }
    capabilities_ = capabilities;
    const auto passOver = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    capabilities[0].effective &= ~passOver;
    if (!threadCapabilities(capabilities, true)) {
        restore();
        throw std::runtime_error("cannot set aside the right to open any file");
    }
}

PortDenial::~PortDenial() { restore(); }

void PortDenial::restore() {
    if (capabilities_) threadCapabilities(*capabilities_, true);
    if (effectiveGroup_) [[maybe_unused]] const int back = ::setegid(*effectiveGroup_);
    if (groups_) [[maybe_unused]] const int back = ::setgroups(groups_->size(), groups_->data());
    // The watch may be gone already, and its device with it.
    if (::geteuid() == 0) [[maybe_unused]] const int owned = ::chown(device_.c_str(), owner_, group_);
    ::chmod(device_.c_str(), mode_);
    capabilities_.reset();
    effectiveGroup_.reset();
    groups_.reset();
}

}  // namespace strido
