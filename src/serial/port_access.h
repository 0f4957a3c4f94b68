#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace strido {

// What this system says about who may open a serial device and who has it open: the facts behind a
// port that exists but cannot be opened.
struct PortHolder {
    pid_t pid = 0;
    std::string command;  // the process's name from /proc, as the process set it
};

struct PortGroup {
    std::string name;          // the device's group, or its number when the group has no name
    bool groupMayOpen = false; // the device's mode lets its group read and write it
    bool inDatabase = false;   // the group database lists this user as a member
    bool inThisLogin = false;  // this process runs with the group (a login started before joining lacks it)
};

struct PortAccess {
    // Other processes that hold the device open (read from /proc/*/fd; processes of other users are
    // seen only by root). For a pseudo-terminal the process holding its master side is the device, not
    // another program, and is left out.
    static std::vector<PortHolder> holders(const std::string& path);
    static PortGroup group(const std::string& path);
    // Whether the device's access list names this user, as the udev "uaccess" tag makes logind give the
    // user at the seat.
    static bool aclNamesUser(const std::string& path);
    // Whether udev told ModemManager to leave the device alone (ID_MM_DEVICE_IGNORE on it or above it).
    static bool modemManagerIgnores(const std::string& path);
};

}  // namespace strido
