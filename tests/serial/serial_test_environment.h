#pragma once

#include "core/event_loop.h"
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace strido::test {

// A main loop of its own and private runtime and device folders for each test. At the end it waits
// for every port's background activity to finish, so none outlives the loop it posts to.
class SerialTestEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/strido-serial-test-XXXXXX";
        root = ::mkdtemp(pattern);
        deviceDir = root / "devices";
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("STRIDORUN_DEVICE_DIR", deviceDir.c_str(), 1);
    }

    void TearDown() override {
        EXPECT_TRUE(waitFor([] { return SerialPort::backgroundActivityCount() == 0; }))
            << "a port's read loop or pin poll kept running after its port was closed";
        std::filesystem::remove_all(root);
    }

    // Runs the loop until the condition holds, also when what it waits for posts nothing (a background
    // thread ending).
    bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = 10.0) {
        const double limit = loop.now() + timeoutSeconds;
        while (!condition()) {
            if (loop.now() > limit) return false;
            loop.runFor(0.01);
        }
        return true;
    }

    EventLoop loop;
    std::filesystem::path root;
    std::filesystem::path deviceDir;
};

}  // namespace strido::test
