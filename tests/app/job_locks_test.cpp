// The sleep and shutdown inhibitors of the watch jobs, against a login manager on a private bus, and
// what a sleep in the middle of a fetch does.
#include "app/strido_run_app_delegate.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/watch_job_locks.h"
#include "app/window_request.h"
#include "fake_login_manager.h"
#include "log_capture.h"
#include "private_session_bus.h"
#include "watch_job_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace strido::test {
namespace {

class JobLocksTest : public WatchJobFixture {
public:
    void SetUp() override {
        if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
        login_ = std::make_unique<FakeLoginManager>(bus_.address());
        ASSERT_TRUE(login_->running());
    }
    void TearDown() override {
        // The program's connections go before the bus does.
        app.reset();
        login_.reset();
    }

    // The services, once the sleep watcher's own lock, asked for from its thread, is in: a job's locks
    // are the ones that come after it.
    void startServices() {
        WatchJobFixture::startServices();
        ASSERT_TRUE(waitForPosted([&] { return !requests(0, "sleep", "delay").empty(); }));
    }

    // The requests from `from` on that asked for `what` in `mode`, by index.
    std::vector<std::size_t> requests(std::size_t from, const std::string& what, const std::string& mode) const {
        std::vector<std::size_t> found;
        const auto calls = login_->inhibitCalls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (calls[i].what == what && calls[i].mode == mode) found.push_back(i);
        }
        return found;
    }

    // A firmware update of the file at hand, as the command line opens one.
    void startFirmwareWrite() {
        std::ofstream(firmware_, std::ios::binary) << web.firmwareFile(1);
        app->handOver({kProgressWindowNib, TarnicWatchModeUpdateFW});
        app->currentWindow<StridoRunUploadWindowController>()->setFirmwareFile(firmware_);
    }
    bool backShown() const { return host.progressView->backHidden == false; }
    // The login manager is another program: the job's lock comes in its own time, the clock standing
    // still, and the job starts once it is in.
    void lockAnswered() {
        ASSERT_TRUE(runUntil([&] { return app->jobLocks().waiting(); }, 20.0));
        ASSERT_TRUE(waitForPosted([&] { return !app->jobLocks().waiting(); }));
    }

    PrivateSessionBus bus_;
    std::unique_ptr<FakeLoginManager> login_;
    const std::string firmware_ = home_.path() + "/fw.bin";
};

// A firmware write holds one lock that refuses sleep and shutdown, from before its first frame to its end,
// whichever way it ends.
TEST_F(JobLocksTest, AFirmwareWriteBlocksSleepAndShutdownUntilItEnds) {
    const struct {
        const char* name;
        bool breaksOff;
    } rows[] = {{"written", false}, {"broken off", true}};
    InProcessWatch& watch = plugWatch();
    startServices();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = login_->inhibitCalls().size();
        const unsigned writesBefore = watch.counters().flashWrites;
        // Paced until the lock is looked at, so that the write is still under way then.
        watch.setPacing(!row.breaksOff);
        if (row.breaksOff) watch.corruptEchoAfterFirmwareFrames(1);
        startFirmwareWrite();
        lockAnswered();
        ASSERT_TRUE(runUntil([&] { return watch.counters().flashWrites > writesBefore; }, 20.0));
        const auto locks = requests(before, "sleep:shutdown", "block");
        ASSERT_EQ(locks.size(), 1u) << "one lock for the whole write";
        const auto call = login_->inhibitCalls()[locks[0]];
        EXPECT_EQ(call.who, "StridoRun");
        EXPECT_NE(call.why.find("firmware"), std::string::npos) << call.why;
        if (!row.breaksOff) {
            EXPECT_FALSE(login_->released(locks[0]));
        }
        watch.setPacing(false);
        if (row.breaksOff) {
            ASSERT_TRUE(runUntil([&] { return host.progressView->openAlerts() == 1; }, 20.0));
        } else {
            ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0));
        }
        EXPECT_TRUE(login_->releasedSoon(locks[0]));
        EXPECT_EQ(requests(before, "sleep:shutdown", "block").size(), 1u);
        watch.clearFaults();
    }
}

// A fetch only delays sleep, and lets go once the activities are read.
TEST_F(JobLocksTest, AFetchDelaysSleepUntilItsLastBlock) {
    InProcessWatch& watch = plugWatch();
    startServices();
    const std::size_t before = login_->inhibitCalls().size();
    app->handOver({kProgressWindowNib, TarnicWatchModeSync});
    lockAnswered();
    ASSERT_TRUE(runUntil([&] { return watch.counters().blockReads > 0; }, 10.0));
    const auto locks = requests(before, "sleep", "delay");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_FALSE(login_->released(locks[0]));
    EXPECT_TRUE(requests(before, "sleep:shutdown", "block").empty());
    ASSERT_TRUE(runUntil([&] { return watch.runIndexRecord().has_value(); }, 60.0));
    EXPECT_TRUE(login_->releasedSoon(locks[0]));
}

// Sleep in the middle of a fetch: the block in flight is read to its end, the watch goes back to its
// firmware before the port closes, and only then may the machine sleep; on wake the sync window is back.
TEST_F(JobLocksTest, SleepDuringAFetchEndsItInOrderFirst) {
    InProcessWatch& watch = plugWatch();
    watch.setPacing(true);
    startServices();
    const std::size_t before = login_->inhibitCalls().size();
    app->handOver({kProgressWindowNib, TarnicWatchModeSync});
    lockAnswered();
    ASSERT_TRUE(runUntil([&] { return watch.counters().blockReads >= 2; }, 10.0));
    const auto fetchLock = requests(before, "sleep", "delay");
    ASSERT_EQ(fetchLock.size(), 1u);

    LogCapture log;
    login_->announcePrepareForSleep(true);
    // The signal comes over the bus: its arrival is posted to the loop by the bus's own thread.
    ASSERT_TRUE(waitForPosted([&] { return log.contains("Sleep: the fetch ends in order"); }));
    auto& manager = *app->m_TarnicMgr();
    ASSERT_TRUE(runUntil([&] { return !manager.hasOpenedPort(); }, 15.0));
    EXPECT_FALSE(watch.inBootLoader()) << "the watch runs its firmware while the machine sleeps";
    EXPECT_TRUE(login_->allInhibitorsReleasedSoon()) << "the machine may sleep now";
    const auto size = std::filesystem::file_size(manager.dlBinPath());
    EXPECT_EQ(size % TarnicManager::kBlockSize, 0u) << "the block in flight was read to its end";
    EXPECT_LT(size, TarnicManager::kMemorySize);

    login_->announcePrepareForSleep(false);
    ASSERT_TRUE(waitForPosted([&] { return app->currentWindow<StridoRunSyncWindowController>() != nullptr; }));
    EXPECT_TRUE(manager.hasOpenedPort());
    EXPECT_EQ(web.uploadCount(), 0);
}

// A signal in the middle of a firmware write: the lock is held until the frame in flight is written,
// then let go with the program.
TEST_F(JobLocksTest, ASignalDuringAFirmwareWriteLetsTheLockGoOnceTheFrameIsWritten) {
    InProcessWatch& watch = plugWatch();
    watch.setPacing(true);
    startServices();
    const std::size_t before = login_->inhibitCalls().size();
    startFirmwareWrite();
    lockAnswered();
    ASSERT_TRUE(runUntil([&] { return watch.counters().flashWrites >= 2; }, 20.0));
    const auto locks = requests(before, "sleep:shutdown", "block");
    ASSERT_EQ(locks.size(), 1u);
    app->terminateAfterJob(SIGTERM);
    EXPECT_FALSE(login_->released(locks[0])) << "the frame in flight is still being written";
    ASSERT_TRUE(runUntil([&] { return host.terminations == 1; }, 15.0));
    EXPECT_TRUE(login_->releasedSoon(locks[0]));
    EXPECT_TRUE(watch.inBootLoader());
}

// A login manager slow to answer holds up the job, not the window: nothing more goes to the watch until
// the job's lock is held, and the job goes on once it is.
TEST_F(JobLocksTest, AJobSendsNothingToTheWatchUntilItsLockIsHeld) {
    const struct {
        const char* name;
        TarnicWatchMode mode;
        const char* what;
    } rows[] = {{"fetch", TarnicWatchModeSync, "sleep"}, {"firmware write", TarnicWatchModeUpdateFW, "sleep:shutdown"}};
    InProcessWatch& watch = plugWatch();
    startServices();
    const auto activity = [&watch] {
        const WatchCounters c = watch.counters();
        return c.frames + c.sentences + c.handshakes;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        login_->holdAnswers(true);
        if (row.mode == TarnicWatchModeSync) {
            app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        } else {
            startFirmwareWrite();
        }
        ASSERT_TRUE(runUntil([&] { return app->jobLocks().waiting(); }, 20.0));
        // The login manager is another program: its receipt of the call comes in its own time.
        ASSERT_TRUE(waitForPosted([&] { return login_->askedWhileHolding(); }));
        const unsigned asked = activity();
        bool looped = false;
        loop.post([&] { looped = true; });
        loop.runPending();
        EXPECT_TRUE(looped) << "the loop goes on meanwhile";
        EXPECT_EQ(activity(), asked) << "the job waits for its lock";
        EXPECT_TRUE(app->jobLocks().waiting());

        login_->holdAnswers(false);
        ASSERT_TRUE(waitForPosted([&] { return !app->jobLocks().waiting(); }));
        ASSERT_TRUE(runUntil([&] { return activity() != asked; }, 20.0));
        const std::size_t lock = login_->inhibitCalls().size() - 1;
        EXPECT_EQ(login_->inhibitCalls()[lock].what, row.what);
        EXPECT_FALSE(login_->released(lock)) << "held while the job runs";
        ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0));
    }
}

}  // namespace
}  // namespace strido::test
