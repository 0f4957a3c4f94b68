/*
 * Owns the plugged in-process watches through unique_ptrs, so each watch keeps its address as more
 * are added, and routes their plug events. plug() builds a watch on the loop, points its plug
 * handler at plugged() and only then plugs it. plugged() tells the port manager from reportTo's
 * source, or rewrites the device folder while there is no manager. link() resolves a written port
 * path to the plugged watch whose pseudo-terminal has that path.
 */
#include "plugged_watches.h"

#include "device/tarnic_manager.h"
#include "serial/serial_port_manager.h"

#include <gtest/gtest.h>

namespace strido::test {

namespace fs = std::filesystem;

void PluggedWatches::reportTo(PortManagerSource ports, fs::path deviceFolder) {
    ports_ = std::move(ports);
    deviceFolder_ = std::move(deviceFolder);
}

void PluggedWatches::plugged(const SerialDeviceInfo& device, bool plugged) {
    SerialPortManager* ports = ports_ ? ports_() : nullptr;
    // With no manager and no folder set, the event is dropped.
    if (ports == nullptr) {
        if (!deviceFolder_.empty()) list(deviceFolder_);
    } else if (plugged) {
        ports->serialPortsWerePublished({device});
    } else {
        ports->serialPortsWereTerminated({device});
    }
}

InProcessWatch& PluggedWatches::plug(WatchSimulatorOptions options) {
    watches_.push_back(std::make_unique<InProcessWatch>(loop_, options));
    InProcessWatch& watch = *watches_.back();
    // The handler is set before plug() so that the first plug is reported too.
    watch.setPlugHandler([this](InProcessWatch&, const SerialDeviceInfo& device, bool isPlugged) {
        plugged(device, isPlugged);
    });
    watch.plug();
    return watch;
}

void PluggedWatches::list(const fs::path& deviceFolder) const {
    std::error_code ignored;
    // Every existing entry is removed first, so links of unplugged watches disappear; errors are
    // ignored, and a missing folder lists nothing.
    for (const auto& entry : fs::directory_iterator(deviceFolder, ignored)) fs::remove(entry.path(), ignored);
    for (const auto& watch : watches_) {
        if (watch->isPlugged()) fs::create_symlink(watch->slavePath(), deviceFolder / watch->linkName());
    }
}

std::shared_ptr<TarnicLink> PluggedWatches::link(TarnicManager& manager) const {
    // Both lambdas capture by reference, so the manager and this object must outlive the returned
    // link. The port is fetched anew on every write.
    return std::make_shared<InProcessWatchLink>([&manager] { return manager.serialPort(); },
                                                [this](const std::string& path) -> InProcessWatch* {
                                                    for (const auto& watch : watches_) {
                                                        if (watch->isPlugged() && watch->slavePath() == path) return watch.get();
                                                    }
                                                    return nullptr;
                                                });
}

void PluggedWatches::putInBootLoader(InProcessWatch& watch) {
    // The watch hears the handshake only at the boot loader's line rate; the answer is taken by the
    // program that sent it, as the program that began the job took it.
    const Bytes answer = watch.answerDirectly(Bytes{0xA0, 0x0A, 0x50, 0x05}, TarnicManager::kBootLoaderBaudRate);
    EXPECT_EQ(answer, (Bytes{0x5F, 0xF5, 0xAF, 0xFA}));
    // A fatal assertion here returns from this helper only; the caller must check HasFatalFailure
    // to stop.
    ASSERT_TRUE(watch.inBootLoader());
}

}  // namespace strido::test
