#pragma once

#include "core/life_token.h"
#include "core/main_loop.h"
#include "core/wakeup_fd.h"
#include "serial/device_change_handler.h"
#include "serial/serial_device_info.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace strido {

// Simulated devices: every symbolic link in one folder (hidden names aside) is a serial device named
// after the link and opened at the link's target. Creating a link is an arrival, removing it a removal; both reach the
// handler on the main thread (inotify, with a rescan every 250 ms where inotify cannot watch).
class VirtualDeviceFolder {
public:
    VirtualDeviceFolder(MainLoop& loop, std::string folder, DeviceChangeHandler handler);
    ~VirtualDeviceFolder();
    VirtualDeviceFolder(const VirtualDeviceFolder&) = delete;
    VirtualDeviceFolder& operator=(const VirtualDeviceFolder&) = delete;

    // Creates the folder if missing, starts watching and lists the links present now.
    std::vector<SerialDeviceInfo> start();

    // STRIDORUN_DEVICE_DIR; else $XDG_RUNTIME_DIR/stridorun/devices; else /tmp/stridorun-<uid>/devices.
    static std::string defaultFolder();
    // The devices the folder holds now, by link name: only links of this user's (or root's) that lead
    // to a terminal of this user's or to one of the system's device nodes.
    static std::map<std::string, SerialDeviceInfo> scan(const std::string& folder);
    // Creates the folder (and its parents) for this user only. False when it cannot be made or is not
    // trusted().
    static bool prepareFolder(const std::string& folder);
    // Whether the folder is this user's alone: it, and below the runtime folder or the /tmp fallback
    // every folder from that one down, is a private folder (PrivateFolder). Anyone who may change one of
    // them may put their own links there and choose which devices the program opens. The log says why
    // not when asked to.
    static bool trusted(const std::string& folder, bool sayWhy);

    static constexpr int kRescanMilliseconds = 250;

private:
    void watch();
    void rescan();
    void rewatch();

    const std::string folder_;
    DeviceChangeHandler handler_;
    std::map<std::string, SerialDeviceInfo> known_;
    int inotifyFd_ = -1;
    int watchDescriptor_ = -1;
    WakeupFd stop_;
    std::thread thread_;
    const LoopHandle loop_;
    LifeToken life_;
};

}  // namespace strido
