#pragma once

#include "core/log.h"
#include "core/main_loop.h"
#include "core/virtual_clock_loop.h"
#include "device/tarnic_manager.h"
#include "device_test_support.h"
#include "tarnic_manager_test_peer.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace strido::test {

// Collects log lines for the life of the object.
// A manager on virtual time that writes into a recording link, with its own agent, folders and
// delegate; the test plays the watch by feeding chunks to receiveChunk.
class ManagerFixture : public ::testing::Test {
public:
    ManagerFixture()
        : dataHomeEnv_("XDG_DATA_HOME", dataHome_.path()),
          resourceEnv_("STRIDORUN_RESOURCE_DIR", resources_.path()),
          // An agent the machine keeps for everyone must not stand in for the test's own.
          dataDirsEnv_("XDG_DATA_DIRS", dataHome_.path() + "/system") {
        // Simulator users keep the stand-in agent allowed in their shell; these tests decide it themselves.
        standInEnv_.unset("STRIDORUN_ALLOW_STANDIN_AGENT");
        agent = makeAgentImage();
    }
    ~ManagerFixture() override { manager.reset(); }

    // Writes the agent (if any) and makes the manager, which reads the agent at start.
    void createManager(bool withAgent = true) {
        if (withAgent) writeFile(resources_.path() + "/DlDa.bin", agent);
        manager = std::make_unique<TarnicManager>(loop, nullptr, notificationCenter, appFolder.path());
        manager->setLink(link);
        manager->setTarnicDelegate(&delegate);
    }
    void SetUp() override { createManager(); }

    // A chunk read after everything the manager has sent so far, as the read loop delivers it: behind
    // the main loop's queue. feedEarly delivers one read before the last write went out.
    void feed(const Bytes& chunk) {
        loop.runPending();
        peer().receiveChunk(chunk);
    }
    void feedEarly(const Bytes& chunk) { peer().receiveChunk(chunk); }
    TarnicManagerTestPeer peer() { return TarnicManagerTestPeer(*manager); }
    std::string agentPath() const { return resources_.path() + "/DlDa.bin"; }

    // Answers every agent frame, the checksum and the start frame as a good watch does; the steps the
    // manager posts on its loop run first, and the step after the load has run when this returns.
    void answerAgentLoad() {
        loop.runPending();
        for (int i = 0; i < 1000 && manager->currentState() == TarnicStateAgentWrite; ++i) feed(link->lastSent());
        ASSERT_EQ(manager->currentState(), TarnicStateAgentA4);
        feed(Bytes{0xA4, 0x00, 0x00, 0x00, 0x20, 0x8C, 0x9E, 0x0A, 0x00});
        ASSERT_EQ(manager->currentState(), TarnicStateAgentA8);
        feed(link->lastSent());
        loop.runPending();
    }

    // The 128 bytes a good watch returns for a test read at this address.
    static Bytes firmwareBytes(std::uint32_t address) {
        Bytes data(128);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((address + i) * 31 + 7);
        return data;
    }
    static std::uint32_t byteSum(const Bytes& data) {
        std::uint32_t sum = 0;
        for (const auto b : data) sum += b;
        return sum;
    }

    // Answers the five read-and-checksum pairs of the connection test; the step after it has run when
    // this returns, or with `runNextStep` false waits on the main loop.
    void answerConnectionTest(bool runNextStep = true) {
        loop.runPending();
        for (int block = 0; block < 5; ++block) {
            const std::uint32_t address = 0x08001400 + 128 * block;
            ASSERT_EQ(link->lastSent(), frameHeader(0xA5, address, 128));
            feed(concat(link->lastSent(), firmwareBytes(address)));
            ASSERT_EQ(link->lastSent(), frameHeader(0xA4, address, 128));
            Bytes answer = frameHeader(0xA4, address, 0);
            answer.resize(5);
            putLe32(answer, byteSum(firmwareBytes(address)));
            feed(answer);
        }
        if (runNextStep) loop.runPending();
    }

    // Asks for a stop; `stops` collects where each one left the watch.
    void stopAfterExchange() {
        manager->stopAfterExchange([this](const TarnicWatchState& state) { stops.push_back(state); });
    }

    TempDir dataHome_;
    TempDir resources_;
    TempDir appFolder;
    ScopedEnv dataHomeEnv_;
    ScopedEnv resourceEnv_;
    ScopedEnv dataDirsEnv_;
    ScopedEnv standInEnv_;
    VirtualClockLoop loop;
    Bytes agent;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    RecordingDelegate delegate;
    std::vector<TarnicWatchState> stops;
    UserNotificationCenter* notificationCenter = nullptr;
    std::unique_ptr<TarnicManager> manager;
};

}  // namespace strido::test
