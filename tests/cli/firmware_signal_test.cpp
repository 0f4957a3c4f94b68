#include "cli_runner.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"
#include "temp_dir.h"
#include "watch_flash.h"

#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/web_service_simulator.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace strido {
namespace {

namespace fs = std::filesystem;

// How many frames the write of `file` sends to the watch's flash.
std::size_t firmwareFrames(const Bytes& file) {
    std::string why;
    const auto images = TarnicFirmwareFile::parse(file, why);
    EXPECT_TRUE(images) << why;
    std::size_t frames = 0;
    for (const auto& image : images.value_or(std::vector<TarnicFWImageEntry>{})) {
        frames += (image.fwDataLen + TarnicManager::kFrameData - 1) / TarnicManager::kFrameData;
    }
    return frames;
}

// A signal that lands while the last firmware frame waits for its echo does not cut the write short:
// the echo completes it and the watch is sent to its new firmware. The words say that, and the status
// still says which signal came.
TEST(FirmwareSignalTest, ASignalDuringTheLastFrameLetsTheWriteComplete) {
    const test::TempDir root("stridorun-cli-firmware-signal");
    for (const char* sub : {"data/stridorun", "run", "devices"}) fs::create_directories(root.file(sub));
    fs::permissions(root.file("data/stridorun"), fs::perms::owner_all);
    fs::permissions(root.file("run"), fs::perms::owner_all);
    const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", root.file("data")},
                                                         {"XDG_RUNTIME_DIR", root.file("run")},
                                                         {"STRIDORUN_DEVICE_DIR", root.file("devices")},
                                                         {"STRIDORUN_ALLOW_STANDIN_AGENT", "1"},
                                                         {"STRIDORUN_NO_KEYRING", "1"},
                                                         {"LANGUAGE", "en"}};
    const std::string file = root.file("fw.bin");
    std::ofstream(file, std::ios::binary) << WebServiceSimulator().firmwareFile(1);
    std::ifstream in(file, std::ios::binary);
    const Bytes firmware((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = firmwareFrames(firmware);
    ASSERT_GT(frames, 1u);

    WatchSimulatorOptions options;
    options.deviceDirectory = root.file("devices");
    WatchSimulator watch(options);
    watch.start();
    watch.plug();
    // The last echo comes well after the signal and well within the program's acknowledge time.
    watch.setLateAnswerDelay(TarnicManager::kAckTimeout / 2);
    watch.holdEchoAfterFirmwareFrames(static_cast<unsigned>(frames - 1));

    bool sent = false;
    const CliResult result = runCli({"firmware", "--file", file}, environment, {}, 120, -1, [&](pid_t pid) {
        if (sent || watch.counters().flashWrites < frames) return;
        sent = true;
        ::kill(pid, SIGTERM);
    });
    ASSERT_TRUE(sent) << result.err;
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
    EXPECT_NE(result.out.find("Firmware written; the watch is starting it."), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Interrupted. The firmware write was done before it could stop"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("boot loader"), std::string::npos) << result.err;
    EXPECT_TRUE(test::flashHoldsFirmware(watch, firmware));
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)))
        << "the watch was not sent to its new firmware";
    EXPECT_EQ(watch.counters().wrongRateFrames, 0u);
}

}  // namespace
}  // namespace strido
