/*
 * Gives watch-simulator tests a fixture that makes a private temporary folder for each test,
 * starts a WatchSimulator with its device folder inside it, plugs it in and opens a WatchClient on
 * the link path the simulator reports. Helpers then drive the boot sequence in a fixed order: the
 * baud change and handshake, the agent frames read from the committed agent file, and the start
 * frame. bootWithAgent runs all three in that order.
 */
#pragma once

#include "core/resource_paths.h"
#include "tools/watchsim/watch_simulator.h"
#include "watch_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace strido::test {

inline constexpr std::uint32_t kAgentAddress = 0x20000000;
inline constexpr std::uint32_t kFirmwareStart = 0x08001400;
// Sent after the baud change; the watch must answer with exactly the four bytes of
// kHandshakeAnswer.
inline const Bytes kHandshake{0xA0, 0x0A, 0x50, 0x05};
inline const Bytes kHandshakeAnswer{0x5F, 0xF5, 0xAF, 0xFA};

// Reads the whole file as raw bytes; a file that cannot be opened yields no bytes, which the size
// check in loadAgent then rejects.
inline Bytes committedAgent() {
    std::ifstream in(resourceDirectory() + "/DlDa.bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One watch in its own device folder, plugged in, with a client on its link.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/watchsim-test-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder it made; a
        // failure ends the test before any watch starts.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }

    void TearDown() override {
        // The client closes its end before the simulator goes, and both go before the folder they
        // use is removed.
        client.reset();
        watch.reset();
        std::filesystem::remove_all(folder_);
    }

    WatchSimulatorOptions defaultOptions() const {
        WatchSimulatorOptions options;
        options.deviceDirectory = folder_ + "/devices";
        return options;
    }

    // The link path is read only after start and plug, and the client opens it at 9600 baud, which
    // is why enterBootLoader raises the speed first.
    void startWatch(WatchSimulatorOptions options) {
        watch = std::make_unique<WatchSimulator>(std::move(options));
        watch->start();
        watch->plug();
        client = std::make_unique<WatchClient>(watch->linkPath());
    }
    void startWatch() { startWatch(defaultOptions()); }

    void enterBootLoader() {
        client->setBaud(B460800);
        ASSERT_EQ(client->exchange(kHandshake, 4), kHandshakeAnswer);
    }

    // The program's agent load: 56 frames of 128 bytes from offset 1040, each echoed whole.
    void loadAgent() {
        const Bytes agent = committedAgent();
        ASSERT_EQ(agent.size(), 8208u);
        // Offsets 1040, 1168, … 8080 give the frames, and the last one ends exactly at 8208. Each
        // frame's address is kAgentAddress plus the distance past 1040, so the first frame goes to
        // kAgentAddress itself.
        for (std::size_t offset = 1040; offset < agent.size(); offset += 128) {
            const Bytes request = frame(0xA1, kAgentAddress + static_cast<std::uint32_t>(offset - 1040), 128,
                                        Bytes(agent.begin() + static_cast<std::ptrdiff_t>(offset),
                                              agent.begin() + static_cast<std::ptrdiff_t>(offset + 128)));
            ASSERT_EQ(client->exchange(request, request.size()), request) << "agent frame at " << offset;
        }
    }

    void startAgent() {
        // With length 1 and no data the frame is 9 bytes, and the watch answers by echoing it.
        const Bytes start = frame(0xA8, kAgentAddress, 1);
        ASSERT_EQ(client->exchange(start, 9), start);
    }

    void bootWithAgent() {
        enterBootLoader();
        loadAgent();
        startAgent();
    }

    std::string folder_;
    std::unique_ptr<WatchSimulator> watch;
    std::unique_ptr<WatchClient> client;
};

}  // namespace strido::test
