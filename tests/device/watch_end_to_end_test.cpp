// The manager against the watch simulator over a pseudo-terminal, through the real serial port and
// the real discovery of the virtual-device folder.
#include "core/event_loop.h"
#include "core/log.h"
#include "device/serial_port_link.h"
#include "device/tarnic_manager.h"
#include "device_test_support.h"
#include "serial/serial_port.h"
#include "serial/serial_port_manager.h"
#include "tools/watchsim/watch_simulator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <termios.h>

namespace strido::test {
namespace {

constexpr double kGenerous = 60.0;  // seconds of real time for any one exchange on a loaded machine

// Each test gets its own data, runtime, resource and device folders through environment variables,
// so the port manager discovers only the simulator's virtual device, and SetUp leaves the port
// open.
class WatchEndToEnd : public ::testing::Test {
public:
    // The data home and the runtime directory share one temporary folder.
    WatchEndToEnd()
        : dataHomeEnv_("XDG_DATA_HOME", dataHome_.path()),
          runtimeEnv_("XDG_RUNTIME_DIR", dataHome_.path()),
          resourceEnv_("STRIDORUN_RESOURCE_DIR", resources_.path()),
          deviceEnv_("STRIDORUN_DEVICE_DIR", devices_.path()) {}

    void SetUp() override {
        // The agent image has to be in the resource folder before any fetch or firmware job, since
        // both load it onto the watch.
        writeFile(resources_.path() + "/DlDa.bin", makeAgentImage());
        WatchSimulatorOptions options;
        options.deviceDirectory = devices_.path();
        // Subclasses adjust the simulator's options here, before the simulator is built from them.
        configure(options);
        watch = std::make_unique<WatchSimulator>(options);
        watch->start();
        watch->plug();
        portManager = std::make_unique<SerialPortManager>(loop, SerialPortManager::Options{devices_.path(), false, nullptr});
        manager = std::make_unique<TarnicManager>(loop, portManager.get(), &notifications, appFolder.path());
        // The real port underneath, with every write's rate on record.
        link->forwardTo = std::make_shared<SerialPortLink>([this] { return manager->serialPort(); });
        manager->setLink(link);
        manager->setTarnicDelegate(&delegate);
        // One plugged simulator gives exactly one watch port.
        ASSERT_EQ(manager->connectDeviceNum(), 1);
        ASSERT_TRUE(manager->openPort());
        // Opening finishes on the event loop, so the loop has to run before hasOpenedPort turns
        // true.
        ASSERT_TRUE(loop.runUntil([this] { return manager->hasOpenedPort(); }, kGenerous));
    }

    void TearDown() override {
        // A watch hears sentences only at 9600 and frames only at 460800: every write went out at
        // the rate in effect when it was sent, and the watch heard nothing at another rate.
        using Rates = std::set<unsigned long>;
        // A kind with no writes at all yields an empty set, which is why both checks below accept
        // an empty set.
        const Rates sentenceRates = link->ratesOf(RecordingLink::Kind::Sentences);
        const Rates frameRates = link->ratesOf(RecordingLink::Kind::Frames);
        EXPECT_TRUE(sentenceRates.empty() || sentenceRates == Rates{9600});
        EXPECT_TRUE(frameRates.empty() || frameRates == Rates{460800});
        EXPECT_EQ(watch->counters().wrongRateSentences, 0u);
        EXPECT_EQ(watch->counters().wrongRateFrames, 0u);
        // The manager goes first because it holds a raw pointer to the port manager, and the watch
        // last so the line stays open while both shut down.
        manager.reset();
        portManager.reset();
        watch.reset();
    }

    virtual void configure(WatchSimulatorOptions&) {}

    // Waits for the n-th result and returns it.
    Result waitForResult(std::size_t n) {
        // On timeout the {-1, -1} result makes the caller's comparison fail instead of reading
        // past the end of the list.
        const bool arrived = loop.runUntil([&] { return delegate.results.size() >= n; }, kGenerous);
        EXPECT_TRUE(arrived) << "no result " << n << ": the manager hangs";
        return arrived ? delegate.results[n - 1] : Result{-1, -1};
    }
    // Waits for the final progress report of a transfer, or for a failure instead of it.
    bool waitForTransferEnd(int action) {
        // Any new result counts as the end, so a failure stops the wait at once instead of running
        // out the triple time limit.
        const std::size_t resultsBefore = delegate.results.size();
        return loop.runUntil(
            [&] {
                const bool ended = !delegate.progress.empty() && delegate.progress.back().action == action &&
                                   delegate.progress.back().currentValue == delegate.progress.back().maxValue;
                return ended || delegate.results.size() > resultsBefore;
            },
            kGenerous * 3);
    }

    // Leaves results 1 and 2 used, so later jobs in a test report from result 3 on.
    void identifyAndHandshake() {
        manager->queryDeviceInfo();
        ASSERT_EQ(waitForResult(1), (Result{TarnicActionQueryInfo, TarnicStatusOK}));
        manager->syncTime();
        ASSERT_EQ(waitForResult(2), (Result{TarnicActionSyncTime, TarnicStatusOK}));
    }

    // Order matters: the ScopedEnv members are built from these folders' paths, and C++ builds
    // members in declaration order, so the folders have to come first and outlive the variables.
    TempDir dataHome_;
    TempDir resources_;
    TempDir devices_;
    TempDir appFolder;
    ScopedEnv dataHomeEnv_;
    ScopedEnv runtimeEnv_;
    ScopedEnv resourceEnv_;
    ScopedEnv deviceEnv_;
    EventLoop loop;
    RecordingNotificationCenter notifications;
    RecordingDelegate delegate;
    std::unique_ptr<WatchSimulator> watch;
    std::unique_ptr<SerialPortManager> portManager;
    std::unique_ptr<TarnicManager> manager;
    // Built with the fixture, so SetUp can give it its forwarding port before passing it to the
    // manager.
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
};

// The simulator reports itself as a KB42 with firmware 1.00.18 and 45 as its memory usage.
TEST_F(WatchEndToEnd, IdentityMemoryAndEraseSentencesAreUnderstood) {
    manager->queryDeviceInfo();
    EXPECT_EQ(waitForResult(1), (Result{TarnicActionQueryInfo, TarnicStatusOK}));
    const auto& info = manager->tarnicDeviceInfo();
    EXPECT_EQ(info.eDeviceName, TarnicDeviceKB42);
    EXPECT_EQ(info.modelName, "KB42");
    EXPECT_EQ(info.fwVerion, "1.00.18");
    EXPECT_EQ(info.bootLoaderVersion, "1.00.05");
    EXPECT_EQ(info.timeZone, "+08:00");

    manager->queryDeviceMemory();
    EXPECT_EQ(waitForResult(2), (Result{TarnicActionQueryMemory, TarnicStatusOK}));
    EXPECT_EQ(manager->tarnicDeviceInfo().memoryUsage, 45);

    manager->eraseAllFlashData();
    EXPECT_EQ(waitForResult(3), (Result{TarnicActionEraseMemory, TarnicStatusOK}));
    EXPECT_EQ(watch->counters().erases, 1u);
    EXPECT_EQ(watch->counters().badSentences, 0u);
}

// Sleep closes the port under the manager; wake opens it again with the boot loader's rate still set,
// so the exchange the watch was in can go on.
TEST_F(WatchEndToEnd, SleepClosesThePortAndWakeReopensItAtTheSameRate) {
    // After the time sync the watch is in its boot loader at 460800, as
    // ClockIsSetAndTheBootLoaderAnswers checks.
    identifyAndHandshake();
    const auto port = manager->serialPort();
    ASSERT_NE(port, nullptr);
    // Closing happens right in the call: the checks below run without turning the loop.
    portManager->systemWillSleep();
    EXPECT_FALSE(manager->hasOpenedPort());
    EXPECT_FALSE(port->isOpen());

    portManager->systemDidWake();
    ASSERT_TRUE(loop.runUntil([&] { return manager->hasOpenedPort(); }, kGenerous));
    // Wake reopens the same port object instead of making a new one.
    EXPECT_EQ(manager->serialPort(), port);
    EXPECT_EQ(port->baudRate(), 460800u);
    termios line{};
    // The line's own speed is read back from the terminal, not only the rate the port object has
    // on record.
    ASSERT_EQ(::tcgetattr(port->fileDescriptor(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B460800)) << "the line itself runs at another rate";

    manager->jumpAddress();
    EXPECT_TRUE(watch->waitUntil([&] { return !watch->inBootLoader(); }, std::chrono::seconds(60)));
}

TEST_F(WatchEndToEnd, NegativeEraseGivesNoResult) {
    watch->setEraseAnswer(EraseAnswer::Negative);
    manager->eraseAllFlashData();
    // The simulator has its own clock, so this waits in real time until the erase sentence has
    // arrived.
    ASSERT_TRUE(watch->waitUntil([&] { return watch->counters().sentences >= 1; }, std::chrono::seconds(60)));
    // Half a second of loop time lets the negative reply come back and be handled.
    loop.runFor(0.5);
    EXPECT_TRUE(delegate.results.empty());
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
}

TEST_F(WatchEndToEnd, ClockIsSetAndTheBootLoaderAnswers) {
    // Taken before the handshake, so the watch's clock must land between this and two minutes
    // later.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    identifyAndHandshake();
    const auto clock = watch->lastClockSetting();
    ASSERT_TRUE(clock);
    EXPECT_GE(clock->seconds, before);
    EXPECT_LE(clock->seconds, before + 120);
    // A KB42 gets the clock sentence without the ",120" field.
    EXPECT_EQ(clock->extraField, "");
    EXPECT_TRUE(watch->inBootLoader());
    EXPECT_EQ(watch->counters().badSentences, 0u);
}

// The completion of a fetch is a progress report, not a result, so the count stays at the two from
// the handshake.
TEST_F(WatchEndToEnd, CompleteFetchThenRunIndexWrite) {
    identifyAndHandshake();
    manager->downLoadBinData();
    ASSERT_TRUE(waitForTransferEnd(TarnicActionFetchData));
    EXPECT_EQ(delegate.results.size(), 2u) << "a failure came instead of the completion report";
    EXPECT_TRUE(manager->isBinDataSizeCorrect());
    EXPECT_TRUE(readFile(appFolder.path() + "/dl.bin") == watch->memoryImage());
    // 256 block reads cover the whole memory, one read per block.
    EXPECT_EQ(watch->counters().blockReads, 256u);

    manager->parseDLBinFileToGetUploadRunIndex(2);
    ASSERT_TRUE(loop.runUntil([&] { return watch->runIndexRecord() && !watch->inBootLoader(); }, kGenerous));
    // The same record uploadRecord builds for runs 3 and 10.
    Bytes expected{'K', 'B', '4', '2', 2, 0, 0, 0, 3, 10};
    expected.resize(96, 0);
    EXPECT_EQ(*watch->runIndexRecord(), expected);
    EXPECT_EQ(delegate.results.size(), 2u);
}

TEST_F(WatchEndToEnd, FirmwareIsWrittenIntoFlashAndStarted) {
    // Two images: one with its own 16-byte header for 0x08000000, one written with its address bytes.
    Bytes file{2, 0, 0, 0};
    putLe32(file, 1000);
    putLe32(file, 300);
    file.resize(44, 0);
    putLe32(file, 100);
    putLe32(file, 1100);
    file.resize(1400, 0);
    // Each byte's value depends on its position, so a write shifted by even one byte fails the
    // flash comparisons.
    for (std::size_t i = 104; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 11 + 5);
    const auto put = [&file](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(100, 0x08000000);
    put(1100, 0x08040000);
    const std::string path = appFolder.path() + "/fw.bin";
    writeFile(path, file);

    identifyAndHandshake();
    manager->updateFW(path);
    ASSERT_TRUE(waitForTransferEnd(TarnicActionUpdateFW));
    EXPECT_EQ(delegate.results.size(), 2u);
    // The first image loses its 16-byte header (1000 - 16 = 984), the second is written whole
    // (300), so the transfer counts 984 + 300 = 1284.
    EXPECT_EQ(delegate.progress.back(), (Progress{TarnicActionUpdateFW, 984 + 300, 984 + 300}));
    // Leaving the boot loader shows the new firmware was started.
    ASSERT_TRUE(loop.runUntil([&] { return !watch->inBootLoader(); }, kGenerous));
    const auto flash = watch->flash();
    ASSERT_EQ(flash.count(0x08000000), 1u);
    ASSERT_EQ(flash.count(0x08040000), 1u);
    EXPECT_EQ(flash.at(0x08000000), Bytes(file.begin() + 116, file.begin() + 1100));
    EXPECT_EQ(flash.at(0x08040000), Bytes(file.begin() + 1100, file.begin() + 1400));
}

TEST_F(WatchEndToEnd, SecondWatchIsCountedAndTheFirstIsOpened) {
    WatchSimulatorOptions options;
    options.deviceDirectory = devices_.path();
    // The simulator's port name gets a "2" after the first watch's.
    options.linkName = "SLAB_USBtoUART2";
    WatchSimulator second(options);
    second.start();
    second.plug();
    ASSERT_TRUE(loop.runUntil([&] { return manager->connectDeviceNum() == 2; }, kGenerous));
    // The longer name is a watch port for counting, but not for the delegate's arrival call.
    EXPECT_TRUE(delegate.connectStates.empty());
    ASSERT_FALSE(notifications.delivered.empty());
    EXPECT_NE(notifications.delivered.back().informativeText.find("SLAB_USBtoUART2"), std::string::npos);
    // The first watch's port is opened, not the newer one.
    EXPECT_TRUE(manager->openPort());
    EXPECT_EQ(manager->openPortName(), "SLAB_USBtoUART");
    ASSERT_NE(manager->serialPort(), nullptr);
    EXPECT_EQ(manager->serialPort()->name(), "SLAB_USBtoUART");

    watch->unplug();
    watch->plug();
    // Unplugging and plugging the first watch gives one report of its loss and one of its return.
    ASSERT_TRUE(loop.runUntil([&] { return delegate.connectStates.size() == 2; }, kGenerous));
    EXPECT_EQ(delegate.connectStates, (std::vector<std::pair<std::string, bool>>{{"SLAB_USBtoUART", false},
                                                                                   {"SLAB_USBtoUART", true}}));
    second.stop();
}

// A fault to set on the simulator and the result the fetch must fail with.
struct FaultCase {
    const char* name;
    std::function<void(WatchSimulator&)> inject;
    Result failure;
};

// One case a test, so that their waits for the watch's silence run side by side.
class FetchFault : public WatchEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FetchFault, EndsInTheFailureResult) {
    const FaultCase& c = GetParam();
    // The job starts from the watch's normal firmware, with the clock set.
    manager->syncTime();
    ASSERT_EQ(waitForResult(1), (Result{TarnicActionSyncTime, TarnicStatusOK}));
    c.inject(*watch);
    manager->downLoadBinData();
    EXPECT_EQ(waitForResult(2), c.failure);
    EXPECT_FALSE(manager->lastErrorText().empty());
    // Three and a half seconds more give any late second report time to appear.
    loop.runFor(3.5);
    EXPECT_EQ(delegate.results.size(), 2u) << "one failure, reported once";
    // The next job can follow: once the line is sound again, a watch the failure left in its boot
    // loader goes back to its firmware when asked.
    watch->clearFaults();
    if (watch->inBootLoader()) manager->jumpAddress();
    EXPECT_TRUE(loop.runUntil([&] { return !watch->inBootLoader(); }, kGenerous));
}

INSTANTIATE_TEST_SUITE_P(
    DuringTheFetch, FetchFault,
    ::testing::Values(
        FaultCase{"watch_falls_silent_during_the_agent_load", [](WatchSimulator& w) { w.setSilenceAfterFrames(5u); },
                  {TarnicActionTestConnection, TarnicStatusFail}},
        FaultCase{"corrupt_agent_echo", [](WatchSimulator& w) { w.corruptNextEcho(); },
                  {TarnicActionLoadAgent, TarnicStatusFail}},
        FaultCase{"wrong_agent_checksum", [](WatchSimulator& w) { w.setWrongAgentChecksum(true); },
                  {TarnicActionLoadAgent, TarnicStatusFail}},
        FaultCase{"watch_falls_silent_during_the_fetch",
                  [](WatchSimulator& w) { w.setSilenceAfterFrames(56u + 2 + 10 + 3); },
                  {TarnicActionFetchData, TarnicStatusFail}},
        FaultCase{"bytes_lost_from_the_first_agent_echo", [](WatchSimulator& w) { w.dropFromNextAnswer(10); },
                  {TarnicActionTestConnection, TarnicStatusFail}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(WatchEndToEnd, SurplusBytesAfterAnAnswerAreDroppedAndTheFetchCompletes) {
    identifyAndHandshake();
    // Seven stray bytes ride on the first agent echo; the echo is judged on its own 137 bytes.
    watch->addSurplusToNextAnswer(7);
    manager->downLoadBinData();
    ASSERT_TRUE(waitForTransferEnd(TarnicActionFetchData));
    EXPECT_EQ(delegate.results.size(), 2u) << "a failure came instead of the completion report";
    // The seven extra bytes leave no trace in the fetched file.
    EXPECT_TRUE(readFile(appFolder.path() + "/dl.bin") == watch->memoryImage());
}

// A glitch on the line costs one more read of its block, whatever the chunks the pseudo-terminal makes.
TEST_F(WatchEndToEnd, GlitchedBlockIsAskedForOnceMoreAndTheFetchCompletes) {
    // The faults hit the first, the middle and the last of the 256 blocks.
    const struct {
        const char* name;
        BlockFaultKind kind;
        unsigned block;
    } rows[] = {
        {"header echo corrupt at the first block", BlockFaultKind::CorruptHeader, 0},
        {"answer late in the middle", BlockFaultKind::Late, 128},
        {"surplus bytes after the last block", BlockFaultKind::Surplus, 255},
    };
    identifyAndHandshake();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The loop runs several fetches, so reads are compared against a snapshot taken before
        // this one.
        const auto readsBefore = watch->readsPerAddress();
        const std::size_t resultsBefore = delegate.results.size();
        const unsigned faultsBefore = watch->counters().blockFaults;
        watch->setBlockFault(row.kind, row.block);
        manager->downLoadBinData();
        ASSERT_TRUE(waitForTransferEnd(TarnicActionFetchData));
        // No new result: the glitch was recovered without a failure being reported.
        EXPECT_EQ(delegate.results.size(), resultsBefore) << manager->lastErrorText();
        EXPECT_EQ(watch->counters().blockFaults, faultsBefore + 1);
        EXPECT_TRUE(readFile(appFolder.path() + "/dl.bin") == watch->memoryImage());
        unsigned extra = 0;
        for (const auto& [address, count] : watch->readsPerAddress()) {
            const auto before = readsBefore.find(address);
            const unsigned reads = count - (before == readsBefore.end() ? 0 : before->second);
            // Every block in memory is read once in this fetch, except the faulted block, read
            // twice, which gives exactly one extra read.
            if (address < TarnicManager::kMemorySize && reads != 1) {
                EXPECT_EQ(address, row.block * TarnicManager::kBlockSize) << "read " << reads << " times";
                extra += reads - 1;
            }
        }
        EXPECT_EQ(extra, 1u);
        watch->clearFaults();
        // The loop runs briefly so anything still arriving from this fetch is handled before the
        // next row's fault is set.
        loop.runFor(0.3);
    }
}

TEST_F(WatchEndToEnd, UnplugMidFetchEndsInTheFailureAtOnceAndDropsThePort) {
    identifyAndHandshake();
    // After five blocks the watch disappears mid-fetch.
    watch->unplugAfterReadBlocks(5u);
    double lastReport = 0;
    delegate.onProgress = [&](const Progress&) { lastReport = loop.now(); };
    manager->downLoadBinData();
    EXPECT_EQ(waitForResult(3), (Result{TarnicActionFetchData, TarnicStatusFail}));
    // No acknowledge time and no retry: the port's loss ends the fetch.
    EXPECT_LT(loop.now() - lastReport, TarnicManager::kAckTimeout);
    delegate.onProgress = nullptr;
    EXPECT_TRUE(loop.runUntil([&] { return manager->serialPort() == nullptr; }, kGenerous));
    EXPECT_FALSE(manager->hasOpenedPort());
    EXPECT_EQ(delegate.connectStates.back(), (std::pair<std::string, bool>{"SLAB_USBtoUART", false}));
    // The file keeps the five blocks read before the unplug, 5 * 32768 = 163840 bytes.
    EXPECT_EQ(std::filesystem::file_size(appFolder.path() + "/dl.bin"), 5u * 32768);
    EXPECT_FALSE(manager->isBinDataSizeCorrect());
    ASSERT_FALSE(notifications.delivered.empty());
    EXPECT_NE(notifications.delivered.back().informativeText.find("SLAB_USBtoUART"), std::string::npos);
}

TEST_F(WatchEndToEnd, FirmwareFaultsEndInTheFailureResult) {
    // Header: one image of 1024 bytes at offset 84; the address 0x08010000 fills its first four
    // bytes and 0x3C the rest up to 84 + 1024.
    Bytes file{1, 0, 0, 0};
    putLe32(file, 1024);
    file.resize(44, 0);
    putLe32(file, 84);
    file.resize(84, 0);
    putLe32(file, 0x08010000);
    file.resize(84 + 1024, 0x3C);
    const std::string path = appFolder.path() + "/fw.bin";
    writeFile(path, file);
    const struct {
        const char* name;
        std::function<void(WatchSimulator&)> inject;
    } cases[] = {
        {"corrupt firmware echo", [](WatchSimulator& w) { w.corruptNextEcho(); }},
        {"unplug during the write", [](WatchSimulator& w) { w.unplugAfterFirmwareFrames(3u); }},
    };
    identifyAndHandshake();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.results.clear();
        bool injected = false;
        // The fault is set at the first firmware progress report, so it hits a write already under
        // way.
        delegate.onProgress = [&](const Progress& p) {
            if (p.action == TarnicActionUpdateFW && !injected) {
                injected = true;
                c.inject(*watch);
            }
        };
        manager->updateFW(path);
        EXPECT_EQ(waitForResult(1), (Result{TarnicActionUpdateFW, TarnicStatusFail}));
        delegate.onProgress = nullptr;
        // An unplugged watch cannot retry, so the loop ends here.
        if (!watch->isPlugged()) break;
        // The agent still runs: the retry writes from the first frame without loading it again.
        watch->clearFaults();
        manager->retryUpdateFW_WithDownloadAgent();
        ASSERT_TRUE(waitForTransferEnd(TarnicActionUpdateFW));
        EXPECT_EQ(delegate.results.size(), 1u);
        // The whole image, its address bytes included, lands at 0x08010000.
        EXPECT_EQ(watch->flash().at(0x08010000), Bytes(file.begin() + 84, file.end()));
        // A new sync answering as result 2 shows the manager takes the next job after the retry.
        manager->syncTime();
        ASSERT_EQ(waitForResult(2), (Result{TarnicActionSyncTime, TarnicStatusOK}));
    }
}

}  // namespace
}  // namespace strido::test
