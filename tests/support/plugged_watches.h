#pragma once

#include "device/tarnic_link.h"
#include "in_process_watch.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace strido {
class SerialPortManager;
class TarnicManager;
}

namespace strido::test {

// The watches a test has plugged in, each an InProcessWatch on the test's loop: listed in a device
// folder for a start's port listing, reached by the device manager through link().
class PluggedWatches {
public:
    using PortManagerSource = std::function<SerialPortManager*()>;

    explicit PluggedWatches(MainLoop& loop) : loop_(loop) {}

    // Where a plug or unplug goes: to the port manager `ports` gives, at this moment of the loop's
    // clock, or, while there is none, into the device folder for the next start's listing. A running
    // port manager is told directly because the folder's watcher reports from a thread of its own, in
    // real time, at no moment of the loop's clock.
    void reportTo(PortManagerSource ports, std::filesystem::path deviceFolder);
    InProcessWatch& plug(WatchSimulatorOptions options = {});
    // Makes the folder hold a link for each watch plugged in now, and nothing else.
    void list(const std::filesystem::path& deviceFolder) const;
    // The device manager's way to whichever of these watches its port is open on.
    std::shared_ptr<TarnicLink> link(TarnicManager& manager) const;
    // Sends the handshake from a program of its own, leaving the watch in its boot loader as an
    // interrupted firmware update or a program killed in the middle of a job does.
    static void putInBootLoader(InProcessWatch& watch);

    bool empty() const { return watches_.empty(); }
    std::size_t size() const { return watches_.size(); }
    const std::unique_ptr<InProcessWatch>& operator[](std::size_t i) const { return watches_[i]; }
    auto begin() const { return watches_.begin(); }
    auto end() const { return watches_.end(); }
    void clear() { watches_.clear(); }

private:
    void plugged(const SerialDeviceInfo& device, bool plugged);

    MainLoop& loop_;
    PortManagerSource ports_;
    std::filesystem::path deviceFolder_;
    std::vector<std::unique_ptr<InProcessWatch>> watches_;
};

}  // namespace strido::test
