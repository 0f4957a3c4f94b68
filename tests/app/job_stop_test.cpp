// A logout, shutdown or kill in the middle of a job: the desktop program's orderly end, at each stage of
// a job, against the watch and web service simulators in the test's process, on virtual time.
#include "app/strido_run_app_delegate.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/window_request.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "watch_job_fixture.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace strido::test {
namespace {

constexpr const char* kUploadPath = "/activity/uploadFile";

enum class Stage { Identity, Handshake, Fetch, Upload, FirmwareWrite };

struct Case {
    Stage stage;
    int signal;
};

std::string caseName(const Case& c) {
    static const char* const stages[] = {"Identity", "Handshake", "Fetch", "Upload", "FirmwareWrite"};
    const char* signal = c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGINT ? "SIGINT" : "SIGHUP";
    return std::string(stages[static_cast<int>(c.stage)]) + "_" + signal;
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

// The pseudo-terminal's line settings as a program that opens it finds them.
termios lineSettings(const std::string& path) {
    termios settings{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &settings);
        ::close(fd);
    }
    return settings;
}

class JobStopTest : public WatchJobFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(JobStopTest, TheJobEndsInOrderAndTheWatchIsLeftWhereItCanGoOn) {
    const Case c = GetParam();
    InProcessWatch& watch = plugWatch();
    const termios before = lineSettings(watch.slavePath());
    startServices();
    const std::string firmware = home_.path() + "/fw.bin";
    std::ofstream(firmware, std::ios::binary) << web.firmwareFile(1);

    // The job is taken to its stage; the signal comes in the middle of an exchange where there is one.
    std::function<bool()> stageReached;
    switch (c.stage) {
    case Stage::Identity: {
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        const unsigned sentences = watch.counters().sentences;
        stageReached = [&watch, sentences] { return watch.counters().sentences > sentences; };
        break;
    }
    case Stage::Handshake:
        // The signal comes before the boot loader's answer is read. The answer comes late, so the test
        // sees the manager waiting for it even when the answer would otherwise be read in the same pass
        // as the handshake is sent.
        watch.setHandshakeAnswerDelay(0.5);
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        stageReached = [this] { return app->m_TarnicMgr()->currentState() == TarnicStateSyncTime; };
        break;
    case Stage::Fetch:
        watch.setPacing(true);
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        stageReached = [&watch] { return watch.counters().blockReads >= 2; };
        break;
    case Stage::Upload: {
        // The service takes its time: the signal comes while it has the upload.
        WebSimFault slowAnswer;
        slowAnswer.stallSeconds = 2.0;
        web.setFault(kUploadPath, slowAnswer);
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        stageReached = [this] { return web.requestsTo(kUploadPath).size() == 1; };
        break;
    }
    case Stage::FirmwareWrite:
        watch.setPacing(true);
        // The file is written where a download would be; the window takes it once the watch is in its
        // boot loader.
        app->handOver({kProgressWindowNib, TarnicWatchModeUpdateFW});
        app->currentWindow<StridoRunUploadWindowController>()->setFirmwareFile(firmware);
        stageReached = [&watch] { return watch.counters().flashWrites >= 2; };
        break;
    }
    ASSERT_TRUE(runUntil(stageReached, 30.0));
    const std::string dlBin = app->m_TarnicMgr()->dlBinPath();

    app->terminateAfterJob(c.signal);
    ASSERT_TRUE(runUntil([&] { return host.terminations == 1; }, 15.0));
    app->applicationWillTerminate();

    const WatchCounters atEnd = watch.counters();
    if (c.stage == Stage::FirmwareWrite) {
        EXPECT_TRUE(watch.inBootLoader()) << "firmware that may be half-written must not be started";
        StridoRunSettingMgr settings;
        EXPECT_EQ(settings.getUpgradeFirmwareModel(), std::optional<std::string>("KB42"))
            << "the next start offers to finish the update";
    } else {
        EXPECT_FALSE(watch.inBootLoader()) << "the watch runs its firmware again";
    }
    EXPECT_FALSE(watch.runIndexRecord().has_value()) << "no run is marked as uploaded";
    if (c.stage == Stage::Fetch) {
        const auto size = std::filesystem::file_size(dlBin);
        EXPECT_LT(size, TarnicManager::kMemorySize);
        EXPECT_EQ(size % TarnicManager::kBlockSize, 0u) << "the block in flight was read to its end";
    }
    if (c.stage == Stage::Identity) {
        EXPECT_EQ(watch.counters().handshakes, 0u) << "no step follows the signal";
    }
    if (c.stage != Stage::Upload) {
        EXPECT_EQ(web.uploadCount(), 0);
    }
    const termios after = lineSettings(watch.slavePath());
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "the port's line settings are put back";
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // Nothing more goes to the watch once the program has ended, whatever was still due.
    loop.advance(TarnicManager::kBlockGiveUpSeconds);
    EXPECT_EQ(watch.counters().frames, atEnd.frames);
    EXPECT_EQ(watch.counters().sentences, atEnd.sentences);
}

std::vector<Case> everySignalAtEveryStage() {
    std::vector<Case> cases;
    for (const Stage stage : {Stage::Identity, Stage::Handshake, Stage::Fetch, Stage::Upload, Stage::FirmwareWrite}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) cases.push_back({stage, signal});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stages, JobStopTest, ::testing::ValuesIn(everySignalAtEveryStage()),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

// Without a job there is nothing to wait for: the program ends on the next pass of the loop, and a
// second request changes nothing.
using JobStopWithoutAJobTest = LoginWorkflowFixture;

TEST_F(JobStopWithoutAJobTest, TheProgramEndsAtOnce) {
    launch();
    app->terminateAfterJob(SIGTERM);
    app->terminateAfterJob(SIGTERM);
    loop.advance(0.0);
    EXPECT_EQ(host.terminations, 1);
}

}  // namespace
}  // namespace strido::test
