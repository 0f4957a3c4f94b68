/*
 * Finds serial ports through udev: a one-off enumeration of the tty subsystem, and a background
 * thread that reads a netlink monitor and forwards add and remove events to the main loop. Each
 * tty's udev data (name, node, parent, first driver, USB vendor) is gathered by propertiesOf, and
 * serialDeviceInfoFromUdev decides whether it is a port at all. start() creates the context and
 * monitor, fills the known map from the enumeration, and only then launches the thread, which from
 * then on is the only code touching that map. The destructor ends the life token before stopping
 * and joining the thread, so tasks still queued on the loop skip the handler.
 */
#include "serial/udev_device_source.h"

#include "core/log.h"
#include "serial/udev_tty_mapping.h"

#include <libudev.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace strido {
namespace {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
};
struct UdevDeviceUnref {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct UdevEnumerateUnref {
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct UdevMonitorUnref {
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevEnumerateUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevMonitorUnref>;

// udev getters return null for absent values; null becomes empty text so comparisons and map keys
// stay valid.
std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string{}; }

// The tty node itself may have no driver, so each parent is asked in turn; the result is empty
// when no ancestor has one.
std::string firstDriverUpwards(udev_device* device) {
    for (udev_device* d = device; d != nullptr; d = udev_device_get_parent(d)) {
        if (const char* driver = udev_device_get_driver(d)) return driver;
    }
    return {};
}

// Parents returned by udev_device_get_parent and its subsystem variant belong to the child device,
// so they are not unreferenced here.
UdevTtyProperties propertiesOf(udev_device* device) {
    UdevTtyProperties p;
    p.sysname = text(udev_device_get_sysname(device));
    p.devnode = text(udev_device_get_devnode(device));
    p.hasParent = udev_device_get_parent(device) != nullptr;
    p.driver = firstDriverUpwards(device);
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        p.vendorId = text(udev_device_get_sysattr_value(usb, "idVendor"));
    }
    // Only ttyS slots with a device node are opened to ask their UART type; other ttys keep
    // serialType at -1.
    if (p.sysname.rfind("ttyS", 0) == 0 && !p.devnode.empty()) p.serialType = legacySerialType(p.devnode);
    return p;
}

// A udev failure gives an empty list rather than an error.
std::vector<SerialDeviceInfo> enumerate(udev* context) {
    std::vector<SerialDeviceInfo> devices;
    UdevEnumeratePtr enumeration(udev_enumerate_new(context));
    if (!enumeration) return devices;
    udev_enumerate_add_match_subsystem(enumeration.get(), "tty");
    if (udev_enumerate_scan_devices(enumeration.get()) < 0) return devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        // A device that vanished between the scan and this lookup gives null and is skipped.
        UdevDevicePtr device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (!device) continue;
        if (auto info = serialDeviceInfoFromUdev(propertiesOf(device.get()))) devices.push_back(*info);
    }
    return devices;
}

}  // namespace

struct UdevDeviceSource::Handles {
    UdevPtr context;
    UdevMonitorPtr monitor;
    // What arrived, by device node: a remove event no longer has the parents the name came from.
    std::map<std::string, SerialDeviceInfo> known;
};

UdevDeviceSource::UdevDeviceSource(MainLoop& loop, DeviceChangeHandler handler)
    : handler_(std::move(handler)), handles_(std::make_unique<Handles>()), loop_(loop.handle()) {}

UdevDeviceSource::~UdevDeviceSource() {
    // Changes already handed over find the source gone; the loop may outlive it.
    life_.end();
    // Makes the second descriptor in watch()'s poll readable, so the thread returns and can be
    // joined.
    stop_.notify();
    if (thread_.joinable()) thread_.join();
}

// Uses a short-lived context of its own, so it needs no source object and no start().
std::vector<SerialDeviceInfo> UdevDeviceSource::listDevices() {
    UdevPtr context(udev_new());
    return context ? enumerate(context.get()) : std::vector<SerialDeviceInfo>{};
}

std::vector<SerialDeviceInfo> UdevDeviceSource::start() {
    handles_->context.reset(udev_new());
    if (!handles_->context) return {};
    handles_->monitor.reset(udev_monitor_new_from_netlink(handles_->context.get(), "udev"));
    if (handles_->monitor) {
        udev_monitor_filter_add_match_subsystem_devtype(handles_->monitor.get(), "tty", nullptr);
        // A monitor that cannot receive is dropped, so no thread starts and only the initial
        // listing is returned.
        if (udev_monitor_enable_receiving(handles_->monitor.get()) < 0) handles_->monitor.reset();
    }
    if (!handles_->monitor) Log::line("No udev monitor: serial ports plugged in later will not be seen");
    auto devices = enumerate(handles_->context.get());
    // Keyed by device node, the same key a later remove event is looked up by.
    for (const auto& device : devices) handles_->known[device.calloutPath] = device;
    if (handles_->monitor) thread_ = std::thread([this] { watch(); });
    return devices;
}

void UdevDeviceSource::watch() {
    udev_monitor* monitor = handles_->monitor.get();
    for (;;) {
        std::array<pollfd, 2> fds{{{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop_.fd(), POLLIN, 0}}};
        // On EINTR the revents stay zero and the loop polls again; any other poll error ends the
        // thread without a log line.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) return;
        // A broken monitor socket would poll as ready for ever.
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        UdevDevicePtr device(udev_monitor_receive_device(monitor));
        if (!device) continue;
        const std::string action = text(udev_device_get_action(device.get()));
        std::vector<SerialDeviceInfo> arrived;
        std::vector<SerialDeviceInfo> left;
        // Actions other than add and remove, such as change, produce no change.
        if (action == "add") {
            if (auto info = serialDeviceInfoFromUdev(propertiesOf(device.get()))) {
                handles_->known[info->calloutPath] = *info;
                arrived.push_back(*info);
            }
        } else if (action == "remove") {
            // A remove for a tty that was never listed, such as a rejected virtual console, finds
            // nothing and is ignored.
            const auto found = handles_->known.find(text(udev_device_get_devnode(device.get())));
            if (found != handles_->known.end()) {
                left.push_back(found->second);
                handles_->known.erase(found);
            }
        }
        if (arrived.empty() && left.empty()) continue;
        // The handler and both lists are copied into the task, so it does not depend on this
        // thread's state; the life token is checked when the main loop runs it.
        loop_.post([life = life_.watch(), handler = handler_, arrived, left] {
            if (life.alive()) handler(arrived, left);
        });
    }
}

}  // namespace strido
