// The sync, progress and preference windows' workflows in virtual time against the watch and web
// service simulators.
#include "app/strido_run_loging_window_controller.h"
#include "app/strido_run_preference_window_controller.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/window_request.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "log_capture.h"
#include "login_workflow_fixture.h"
#include "watch_flash.h"
#include "web/tarnic_web_action.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace strido::test {
namespace {

constexpr const char* kUploadPath = "/activity/uploadFile";
constexpr const char* kFwDownloadPath = "/download/fw.bin";

class WindowWorkflowTest : public LoginWorkflowFixture {
public:
    // Services without a login window, signed in and with the watch identified as the login window
    // leaves them, then the given window as a hand-over brings it.
    void open(const WindowRequest& request, bool identify = true, bool deaf = false) {
        env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
        createServices();
        if (identify && !watches.empty()) identifyWatch();
        app->m_TarnicWebMgr()->loginTarnicWeb(kAccount, kPassword);
        ASSERT_TRUE(app->m_TarnicWebMgr()->isLogin());
        if (deaf) deafen();
        app->handOver(request);
    }
    // From here on the watch hears nothing the program sends, so every request goes unanswered until
    // the test hands an answer over with lateAnswer().
    void deafen() {
        struct DeafLink : TarnicLink {
            bool sendData(const Bytes&) override { return true; }
            void setBaudRate(unsigned long) override {}
        };
        app->m_TarnicMgr()->setLink(std::make_shared<DeafLink>());
    }
    // Bytes read from the watch's port now, as a late answer arrives.
    void lateAnswer(const std::string& bytes) {
        loop.runPending();
        TarnicManager& manager = *app->m_TarnicMgr();
        ASSERT_NE(manager.serialPort(), nullptr);
        manager.serialPortDidReceiveData(*manager.serialPort(), Bytes(bytes.begin(), bytes.end()));
        loop.runPending();
    }
    void identifyWatch() {
        auto& manager = *app->m_TarnicMgr();
        ASSERT_TRUE(manager.openPort());
        manager.queryDeviceInfo();
        ASSERT_TRUE(runUntil([&] { return manager.tarnicDeviceInfo().eDeviceName != TarnicDeviceUnknown; }));
    }
    RecordedSync& sync() const { return *host.syncView; }
    RecordedProgress& progress() const { return *host.progressView; }
    RecordedPreference& preference() const { return *host.preferenceView; }
    std::string message() const { return progress().message; }
    using JobEnd = JobResult;
    // How the progress window on screen says its job ended.
    JobEnd jobEnd() const { return app->currentWindow<StridoRunUploadWindowController>()->jobEnd(); }
    void expectJobEnd(JobEnd::Kind kind, int action, int code) const {
        const JobEnd end = jobEnd();
        EXPECT_EQ(end.kind, kind);
        EXPECT_EQ(end.action, action);
        EXPECT_EQ(end.code, code);
    }
    bool backShown() const { return progress().backHidden == false; }
    // A firmware check for a watch of that kind on 1.00.18 finds a newer one, and the progress window
    // takes over to write it, as after the login window's check.
    bool handOverFirmwareUpdate(int kind) {
        app->m_TarnicWebMgr()->checkFirmwareVersion(kind, "+08:00", "1.00.18", "1.00.05");
        if (!runUntil([&] { return app->m_TarnicWebMgr()->tarnicNewFWInfo().bNeedUpgrade; })) return false;
        app->handOver({kProgressWindowNib, TarnicWatchModeUpdateFW});
        return true;
    }
    // A progress window given the firmware file the command line was handed, as the command line
    // opens one: without a hand-over, the file set before the window shows.
    std::unique_ptr<StridoRunUploadWindowController> firmwareWindowWithFile(int mode) {
        std::ofstream(firmwareAtHand_, std::ios::binary) << firmwareBytes_;
        auto window = std::make_unique<StridoRunUploadWindowController>(*app, kProgressWindowNib, mode);
        window->setFirmwareFile(firmwareAtHand_);
        window->showWindow();
        return window;
    }
    // Whether every image of the file at hand is in the watch's flash.
    ::testing::AssertionResult flashHoldsFileAtHand(const InProcessWatch& watch) const {
        return flashHoldsFirmware(watch.flash(), Bytes(firmwareBytes_.begin(), firmwareBytes_.end()));
    }

    const std::string firmwareAtHand_ = home_.path() + "/fw-at-hand.bin";
    const std::string firmwareBytes_ = web.firmwareFile(1);
};

// ---- sync window -------------------------------------------------------------------------------------

TEST(SyncWindowMemoryBar, WidthAndColourAtTheEdges) {
    const CalibratedColor green{60 / 255.0, 128 / 255.0, 10 / 255.0, 1.0};
    const CalibratedColor amber{250 / 255.0, 200 / 255.0, 50 / 255.0, 1.0};
    const CalibratedColor red{210 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};
    const struct {
        int percent;
        CalibratedColor color;
    } rows[] = {{0, green}, {50, green}, {51, amber}, {70, amber}, {71, red}, {100, red}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.percent);
        EXPECT_EQ(StridoRunSyncWindowController::memoryUsageColor(row.percent), row.color);
    }
}

TEST_F(WindowWorkflowTest, SyncWindowShowsTheMemoryAndItsBar) {
    WatchSimulatorOptions options;
    options.memoryUsage = 51;
    plugWatch("SLAB_USBtoUART", options);
    open({kSyncWindowNib});
    EXPECT_EQ(sync().showCount, 1);
    EXPECT_EQ(sync().buttons[SyncView::Button::Sync].normal, "en_P_import-data");
    EXPECT_EQ(sync().background, "import-data_B") << "the watch kind is known from the login window";
    EXPECT_EQ(sync().buttons[SyncView::Button::Delete].highlight, "en_P_Delete-on");
    EXPECT_EQ(sync().memoryCaption, "en_memory");
    EXPECT_EQ(sync().activityLink.text, "To Strido Run!");
    // The backups link is a local path for the view to make into an address, never "file://" pasted on.
    const auto& backups = sync().backupsLink;
    EXPECT_TRUE(backups.localFile);
    EXPECT_EQ(backups.url, std::filesystem::path(app->m_TarnicMgr()->dlBinPath()).parent_path().string() + "/backups");
    ASSERT_TRUE(runUntil([&] { return sync().usageText == "51%"; }));
    EXPECT_TRUE(sync().deleteEnabled);
    EXPECT_FALSE(sync().usageTextHidden);
    const auto& [width, color] = sync().usageBar;
    EXPECT_DOUBLE_EQ(width, 0.51 * 222.0);
    EXPECT_EQ(color, StridoRunSyncWindowController::memoryUsageColor(51));
}

// A backups folder that is a link takes no copy: the sync window says so in its notice, also once the
// memory is read, and stops saying it once the folder is mended.
TEST_F(WindowWorkflowTest, SyncWindowSaysWhenTheBackupsFolderTakesNoCopies) {
    plugWatch();
    createServices();
    const std::filesystem::path backups =
        std::filesystem::path(app->m_TarnicMgr()->dlBinPath()).parent_path() / "backups";
    std::filesystem::create_directories(home_.path() + "/elsewhere");
    std::filesystem::create_directory_symlink(home_.path() + "/elsewhere", backups);
    open({kSyncWindowNib});
    EXPECT_FALSE(sync().noticeHidden);
    EXPECT_EQ(sync().notice, TarnicLanguage::get("BackupsNotKept"));
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }));
    EXPECT_FALSE(sync().noticeHidden) << "the memory reading does not hide it";
    EXPECT_EQ(sync().notice, TarnicLanguage::get("BackupsNotKept"));

    std::filesystem::remove(backups);
    open({kSyncWindowNib});
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }));
    EXPECT_TRUE(sync().noticeHidden);
}

// A percentage past 100 is no reading: the bar stays empty and the window says the value was impossible.
TEST_F(WindowWorkflowTest, SyncWindowShowsAnImpossibleMemoryUseAsUnknown) {
    WatchSimulatorOptions options;
    options.memoryUsage = 250;
    plugWatch("SLAB_USBtoUART", options);
    open({kSyncWindowNib});
    ASSERT_TRUE(runUntil([&] { return !sync().noticeHidden &&
                                    sync().notice == TarnicLanguage::get("MemoryUsageImpossible"); }));
    EXPECT_EQ(sync().usageText, "?");
    EXPECT_DOUBLE_EQ(sync().usageBar.first, 0.0);
    EXPECT_TRUE(sync().deleteEnabled) << "the memory can still be erased";
}

TEST_F(WindowWorkflowTest, EraseConfirmedWipesTheWatchAndARefusalFreesTheWindowAfterTheWatchdog) {
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }));
    auto& window = *app->currentWindow<StridoRunSyncWindowController>();

    window.deleteBtnFun();
    ASSERT_EQ(sync().alerts.size(), 1u);
    EXPECT_EQ(sync().alerts[0].alert.informativeText, TarnicLanguage::get("DeleteAllRecord"));
    sync().press(1);
    EXPECT_FALSE(sync().erasing) << "Cancel erases nothing";

    window.deleteBtnFun();
    sync().press(0);
    EXPECT_TRUE(sync().erasing);
    EXPECT_TRUE(sync().erasing);
    ASSERT_TRUE(runUntil([&] { return sync().alerts.size() == 3; }));
    EXPECT_EQ(sync().alerts[2].alert.informativeText, TarnicLanguage::get("DeleteAllRecordFinish"));
    EXPECT_EQ(sync().usageText, "0%");
    EXPECT_FALSE(sync().erasing);
    EXPECT_FALSE(sync().erasing);
    EXPECT_EQ(watch.memoryImage(), Bytes(TarnicManager::kMemorySize, 0xFF));

    // Refused by the watch: the refusal says nothing, and the watchdog frees the window after 30 s. The
    // first erase's watchdog, still pending, does not cut this one short.
    sync().press(0);
    watch.setEraseAnswer(EraseAnswer::Negative);
    loop.advance(20.0);
    window.deleteBtnFun();
    sync().press(0);
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->currentState() == TarnicStateIdle; }));
    loop.advance(15.0);
    EXPECT_TRUE(sync().erasing);
    EXPECT_EQ(sync().alerts.size(), 4u);
    loop.advance(15.0);
    EXPECT_FALSE(sync().erasing);
    EXPECT_FALSE(sync().erasing);
    EXPECT_EQ(sync().usageText, "0%");
    ASSERT_EQ(sync().alerts.size(), 5u);
    EXPECT_EQ(sync().alerts.back().alert.informativeText, TarnicLanguage::get("CantFindDevice"));
}

TEST_F(WindowWorkflowTest, SyncWindowButtonsHandOver) {
    plugWatch();
    open({kSyncWindowNib});
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }));
    app->currentWindow<StridoRunSyncWindowController>()->prefrenceBtnFun();
    ASSERT_EQ(host.handOvers.back(), (WindowRequest{kPreferenceWindowNib}));
    app->currentWindow<StridoRunPreferenceWindowController>()->backBtnFun();
    ASSERT_EQ(host.handOvers.back(), (WindowRequest{kSyncWindowNib}));
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    EXPECT_EQ(host.handOvers.back(), (WindowRequest{kProgressWindowNib, TarnicWatchModeSync}));
    auto* progressWindow = app->currentWindow<StridoRunUploadWindowController>();
    ASSERT_NE(progressWindow, nullptr);
    EXPECT_EQ(progressWindow->watchMode(), TarnicWatchModeSync);
}

TEST_F(WindowWorkflowTest, LogoutForgetsTheSignInAndOpensTheLoginWindowWithoutTheToolCheck) {
    open({kSyncWindowNib});
    app->currentWindow<StridoRunSyncWindowController>()->logoutBtnFun();
    EXPECT_FALSE(app->m_TarnicWebMgr()->isLogin());
    auto* login = app->currentWindow<StridoRunLogingWindowController>();
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->bCheckToolVersion());
}

TEST_F(WindowWorkflowTest, SyncWithoutAWatchWarnsAndStays) {
    open({kSyncWindowNib});
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    EXPECT_EQ(host.handOvers.size(), 1u);
    ASSERT_EQ(sync().alerts.size(), 1u);
    EXPECT_EQ(sync().alerts[0].alert.messageText, "Warning");
}

// The sync window says which program holds the watch's port, and that asking the watch again cannot help.
TEST_F(WindowWorkflowTest, SyncWindowSaysThePortIsHeldByAnotherProgram) {
    InProcessWatch& watch = plugWatch();
    const int holder = ::open(watch.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    open({kSyncWindowNib}, false);
    ASSERT_TRUE(runUntil([&] { return !sync().alerts.empty(); }));
    const std::string text = formatText(TarnicLanguage::get("PortInUse"), Utf8Text::displayable(watch.slavePath()));
    EXPECT_EQ(sync().alerts[0].alert.informativeText, text);
    // Sync says the same instead of handing over to a job that cannot open the port.
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    EXPECT_EQ(sync().alerts.back().alert.informativeText, text);
    EXPECT_EQ(host.handOvers.size(), 1u);
    ::close(holder);
}

TEST_F(WindowWorkflowTest, ReplugResetsTheDisplayAndReadsTheWatchAgain) {
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }));
    watch.unplug();
    ASSERT_TRUE(runUntil([&] { return !sync().deleteEnabled; }));
    EXPECT_TRUE(sync().usageTextHidden);
    EXPECT_DOUBLE_EQ(sync().usageBar.first, 222.0);
    watch.plug();
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->connectDeviceNum() == 1; }));
    EXPECT_FALSE(sync().noticeHidden) << "the plugged watch is noticed at once";
    EXPECT_EQ(sync().notice, TarnicLanguage::get("WatchPluggedIn"));
    ASSERT_TRUE(runUntil([&] { return sync().deleteEnabled; }, 3.0));
    EXPECT_TRUE(sync().noticeHidden);
    loop.advance(2.0);
    EXPECT_TRUE(sync().alerts.empty()) << "the identity was answered in time";
}

// ---- progress window ---------------------------------------------------------------------------------

TEST_F(WindowWorkflowTest, FetchMessageTellsTheTimeLeft) {
    const struct {
        int percent;
        double bytesLeft;
        const char* text;
    } rows[] = {
        {0, 8388608, "Reading activity data from your watch: 0%\nAbout 182 s left"},
        {50, 4194304, "Reading activity data from your watch: 50%\nAbout 91 s left"},
        {99, 32768, "Reading activity data from your watch: 99%\nAbout 1 s left"},
        {100, 0, "Reading activity data from your watch: 100%"},
    };
    createServices();
    for (const auto& row : rows) {
        EXPECT_EQ(StridoRunUploadWindowController::fetchMessage(row.percent, row.bytesLeft), row.text);
    }
}

TEST_F(WindowWorkflowTest, SyncFetchesUploadsAndWritesTheRunIndex) {
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    EXPECT_EQ(message(), TarnicLanguage::get("CheckDlda"));
    EXPECT_FALSE(backShown());
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 10.0)) << message();
    ASSERT_TRUE(runUntil([&] { return !watch.inBootLoader() && watch.runIndexRecord().has_value(); }, 60.0));
    const auto upload = web.lastUpload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->status, 200);
    EXPECT_EQ(message(), formatText(TarnicLanguage::get("UploadDoneMsg2"), upload->insertedRuns.size()));
    ASSERT_FALSE(progress().openedUrls.empty());
    EXPECT_EQ(progress().openedUrls.back(), upload->actionUrls.back());
    EXPECT_EQ(jobEnd().kind, JobEnd::Succeeded);

    // The raw image of the fetch is kept beside it.
    const std::string dlBin = app->m_TarnicMgr()->dlBinPath();
    const std::string backups = std::filesystem::path(dlBin).parent_path().string() + "/backups";
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(backups), {}), 1);
    const auto kept = std::filesystem::directory_iterator(backups)->path();
    EXPECT_NE(kept.filename().string().find("-KB42.bin"), std::string::npos) << kept;
    EXPECT_EQ(std::filesystem::file_size(kept), TarnicManager::kMemorySize);

    app->currentWindow<StridoRunUploadWindowController>()->backBtnFun();
    EXPECT_EQ(host.handOvers.back(), (WindowRequest{kSyncWindowNib}));
}

// The watch reports a wrong echo of the run-index write as a failed firmware write, so the firmware
// alert comes up in a sync; no firmware file was loaded, and its retry writes the run index again.
TEST_F(WindowWorkflowTest, WrongRunIndexEchoIsRetriedAsARunIndexWrite) {
    InProcessWatch& watch = plugWatch();
    // The service takes its time to answer: the fault goes in while the watch waits for the answer.
    WebSimFault slowAnswer;
    slowAnswer.stallSeconds = 1.0;
    web.setFault(kUploadPath, slowAnswer);
    open({kProgressWindowNib, TarnicWatchModeSync});
    ASSERT_TRUE(runUntil([&] { return web.requestsTo(kUploadPath).size() == 1; }, 10.0)) << message();
    watch.corruptNextEcho();
    ASSERT_TRUE(runUntil([&] { return progress().openAlerts() == 1; }, 10.0)) << message();
    EXPECT_EQ(progress().alerts[0].alert.informativeText, TarnicLanguage::get("UpdateFail"));
    EXPECT_TRUE(watch.inBootLoader());
    ASSERT_EQ(watch.counters().flashWrites, 1u);
    progress().press(0);
    ASSERT_TRUE(runUntil([&] { return !watch.inBootLoader(); }, 5.0));
    EXPECT_TRUE(watch.runIndexRecord().has_value());
    EXPECT_EQ(watch.counters().flashWrites, 2u) << "the run index again, and nothing else";
    EXPECT_TRUE(backShown());
}

TEST_F(WindowWorkflowTest, SyncEndStates) {
    struct Row {
        const char* name;
        std::function<void(WindowWorkflowTest&, InProcessWatch&)> inject;
        const char* messageKey;
        bool leavesBootLoader;
        JobEnd end;
    };
    const Row rows[] = {
        {"upload answered 500",
         [](WindowWorkflowTest& t, InProcessWatch&) {
             WebSimFault fault;
             fault.status = 500;
             t.web.setFault(kUploadPath, fault);
         },
         "UploadFail", true, {JobEnd::WebFailed, TarnicWebUploadFail, 500}},
        {"upload answered by a network's sign-in page",
         [](WindowWorkflowTest& t, InProcessWatch&) {
             WebSimFault fault;
             fault.status = 200;
             fault.body = "<html><body>Sign in to the hotel network</body></html>";
             t.web.setFault(kUploadPath, fault);
         },
         "UploadFail", true, {JobEnd::WebFailed, TarnicWebUploadFail, TarnicWebNotAnUploadAnswer}},
        // Last: the watch stays in its boot loader, where it answers no identity query.
        {"watch stops mid-fetch", [](WindowWorkflowTest&, InProcessWatch& w) { w.setSilenceAfterFrames(100u); },
         "DownlogRetry", false, {JobEnd::DeviceFailed, TarnicActionFetchData, TarnicStatusFail}},
    };
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.inject(*this, watch);
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        ASSERT_TRUE(runUntil([&] { return backShown(); }, 30.0)) << message();
        EXPECT_EQ(message(), TarnicLanguage::get(row.messageKey));
        expectJobEnd(row.end.kind, row.end.action, row.end.code);
        if (row.leavesBootLoader) {
            EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
        }
        EXPECT_FALSE(watch.runIndexRecord().has_value()) << "no run is marked as uploaded";
        watch.clearFaults();
        web.clearFaults();
    }
}

// A glitch that a retry mended never reaches the runner: the sync goes on to its upload with the
// watch's whole memory, without an alert or a failure message; a lasting fault ends the sync as a failed
// fetch always has, with nothing uploaded.
TEST_F(WindowWorkflowTest, SyncRidesOverAGlitchedBlockAndEndsOnALastingFault) {
    struct Row {
        const char* name;
        BlockFaultKind kind;
        unsigned block;
        bool always;
    };
    // One row for each fault, at the first, a middle or the last block (each row is a whole sync; the
    // manager's own tests take every fault at all three).
    const Row rows[] = {
        {"answer dropped at the first block", BlockFaultKind::Drop, 0, false},
        {"answer late in the middle", BlockFaultKind::Late, 128, false},
        {"answer cut short at the last block", BlockFaultKind::CutShort, 255, false},
        {"header echo corrupt in the middle", BlockFaultKind::CorruptHeader, 128, false},
        {"surplus bytes at the last block", BlockFaultKind::Surplus, 255, false},
        {"data byte corrupt in the middle", BlockFaultKind::CorruptData, 128, false},
        {"every answer dropped from the middle on", BlockFaultKind::Drop, 128, true},
        {"every header corrupt from the first block on", BlockFaultKind::CorruptHeader, 0, true},
    };
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    TarnicManager& manager = *app->m_TarnicMgr();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch.clearFaults();
        if (watch.inBootLoader()) manager.jumpAddress();
        ASSERT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
        const std::size_t uploadsBefore = web.requestsTo(kUploadPath).size();
        const unsigned faultsBefore = watch.counters().blockFaults;
        const auto before = watch.readsPerAddress();
        if (row.kind == BlockFaultKind::Late) watch.setLateAnswerDelay(3600);
        watch.setBlockFault(row.kind, row.block, row.always);
        app->handOver({kProgressWindowNib, TarnicWatchModeSync});
        if (row.kind == BlockFaultKind::Late) {
            // The answer is held until the manager has given up waiting for it; it lands in the drain.
            ASSERT_TRUE(runUntil([&] { return watch.counters().blockFaults == faultsBefore + 1; }, 30.0)) << message();
            for (int i = 0; i < 600 && !manager.isDraining(); ++i) loop.advance(0.01);
            ASSERT_TRUE(manager.isDraining());
            watch.releaseLateAnswer();
            ASSERT_TRUE(runUntil([&] { return manager.drainedLength() == 32777; })) << manager.drainedLength();
        }
        ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0)) << message();
        EXPECT_EQ(progress().alerts.size(), 0u) << "an alert for a glitch";
        const std::uint32_t address = row.block * 0x8000;
        const auto reads = watch.readsPerAddress();
        const auto readsOf = [&](std::uint32_t a) {
            const auto now = reads.find(a);
            const auto earlier = before.find(a);
            return (now == reads.end() ? 0 : now->second) - (earlier == before.end() ? 0 : earlier->second);
        };
        if (row.always) {
            EXPECT_EQ(message(), TarnicLanguage::get("DownlogRetry"));
            expectJobEnd(JobEnd::DeviceFailed, TarnicActionFetchData, TarnicStatusFail);
            EXPECT_EQ(readsOf(address), 4u);
            EXPECT_EQ(std::filesystem::file_size(manager.dlBinPath()), address);
            EXPECT_EQ(web.requestsTo(kUploadPath).size(), uploadsBefore) << "a short dl.bin was uploaded";
            continue;
        }
        EXPECT_EQ(jobEnd().kind, JobEnd::Succeeded) << message();
        EXPECT_EQ(web.requestsTo(kUploadPath).size(), uploadsBefore + 1);
        Bytes expected = watch.memoryImage();
        if (row.kind == BlockFaultKind::CorruptData) {
            expected[address + 0x4000] ^= 0x01;
            EXPECT_EQ(readsOf(address), 1u);
        } else {
            EXPECT_EQ(readsOf(address), 2u);
        }
        unsigned total = 0;
        for (std::uint32_t a = 0; a < TarnicManager::kMemorySize; a += TarnicManager::kBlockSize) total += readsOf(a);
        EXPECT_EQ(total, row.kind == BlockFaultKind::CorruptData ? 256u : 257u);
        std::ifstream file(manager.dlBinPath(), std::ios::binary);
        EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(file), {}) == expected) << "dl.bin is not the watch's memory";
    }
}

// Without a usable agent the sync cannot go on: the window says why, in its own language, instead of
// staying at "Connecting", and the watch is sent back to its firmware.
TEST_F(WindowWorkflowTest, RefusedAgentEndsTheSyncWithTheReasonInTheWindowsLanguage) {
    struct Japanese {
        Japanese() { TarnicLanguage::setLanguage("ja"); }
        ~Japanese() { TarnicLanguage::setLanguage("en"); }
    } japanese;
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "0");
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 10.0)) << message();
    const TarnicManager& device = *app->m_TarnicMgr();
    EXPECT_EQ(device.agentProblem(), TarnicManager::AgentProblem::StandIn);
    EXPECT_EQ(message(), TarnicLanguage::get("AgentNotStarted") + "\n" +
                             formatText(TarnicLanguage::get("AgentStandIn"), Utf8Text::displayable(device.agentPlace())));
    // The device manager's own line, in English for the log, is not what the window shows.
    EXPECT_EQ(message().find(device.lastErrorText()), std::string::npos) << message();
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionLoadAgent, TarnicStatusFail);
    EXPECT_TRUE(progress().barHidden);
    EXPECT_EQ(watch.counters().agentWrites, 0u);
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    EXPECT_FALSE(watch.runIndexRecord().has_value());
}

// An agent the watch does not take is no fault of the file: the window asks for the watch again.
TEST_F(WindowWorkflowTest, AgentTheWatchDoesNotTakeEndsTheSyncAskingForTheWatchAgain) {
    InProcessWatch& watch = plugWatch();
    watch.setWrongAgentChecksum(true);
    open({kSyncWindowNib});
    app->currentWindow<StridoRunSyncWindowController>()->syncWatchBtnFun();
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 30.0)) << message();
    EXPECT_EQ(app->m_TarnicMgr()->agentProblem(), TarnicManager::AgentProblem::NotTaken);
    EXPECT_EQ(message(), TarnicLanguage::get("AgentNotStarted") + "\n" + TarnicLanguage::get("AgentNotTaken"));
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionLoadAgent, TarnicStatusFail);
}

TEST_F(WindowWorkflowTest, SyncWithoutAnAnsweringWatchGivesUpAfterThreeQueries) {
    open({kProgressWindowNib, TarnicWatchModeSync});
    loop.advance(0.5);
    loop.advance(7.4);
    EXPECT_FALSE(backShown());
    loop.advance(0.1);
    EXPECT_TRUE(backShown());
    EXPECT_EQ(message(), TarnicLanguage::get("DlTimeOut"));
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
    EXPECT_EQ(StridoRunUploadWindowController::queryInfoRetryCount(), 0);
    // A web report that comes after the job ended (an earlier request's, say) changes nothing shown.
    app->currentWindow<StridoRunUploadWindowController>()->actionResultOfTarnicWeb(TarnicWebConnectFail,
                                                                                   TarnicWebUploadTransportError);
    EXPECT_EQ(message(), TarnicLanguage::get("DlTimeOut"));
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
}

TEST_F(WindowWorkflowTest, FirmwareForAnotherKindOfWatchIsNotDownloaded) {
    web.setFirmwareVersion(2, "1.00.30");
    plugWatch();
    open({kSyncWindowNib});
    ASSERT_TRUE(handOverFirmwareUpdate(TarnicDeviceKA31));
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 10.0));
    EXPECT_EQ(message(), TarnicLanguage::get("FWForOtherWatch")) << "not the words of a watch that does not answer";
    EXPECT_TRUE(web.requestsTo(kFwDownloadPath).empty());
}

TEST_F(WindowWorkflowTest, FirmwareWriteRetriesFiveTimesThenTheSixthFailureQuits) {
    web.setFirmwareVersion("1.00.30");
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    // Each try restarts from the handshake and writes again; the fault goes into its second firmware
    // frame, not into the agent, and is set before the try so that it lands there however the threads run.
    watch.corruptEchoAfterFirmwareFrames(1);
    ASSERT_TRUE(handOverFirmwareUpdate(TarnicDeviceKB42));
    for (int failure = 1; failure <= 6; ++failure) {
        SCOPED_TRACE(failure);
        const unsigned written = watch.counters().flashWrites;
        ASSERT_TRUE(runUntil([&] { return progress().openAlerts() == 1; }, 20.0)) << message();
        EXPECT_EQ(watch.counters().flashWrites, written + 2);
        const Alert& alert = progress().alerts.back().alert;
        EXPECT_EQ(alert.messageText, TarnicLanguage::get("EmptyTitle"));
        EXPECT_EQ(alert.informativeText, TarnicLanguage::get(failure == 6 ? "RetryUpgradeFWFail5Times" : "UpdateFail"));
        EXPECT_EQ(jobEnd().kind, JobEnd::Running) << "an alert that offers a retry ends nothing";
        if (failure < 6) watch.corruptEchoAfterFirmwareFrames(1);
        progress().press(0);
    }
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionUpdateFW, TarnicStatusFail);
    loop.advance(0.1);
    EXPECT_EQ(host.terminations, 1);
}

TEST_F(WindowWorkflowTest, FirmwareWriteFailureThenARetryThatSucceeds) {
    web.setFirmwareVersion("1.00.30");
    InProcessWatch& watch = plugWatch();
    open({kSyncWindowNib});
    // The write breaks off at its second frame, whichever thread runs when.
    watch.corruptEchoAfterFirmwareFrames(1);
    ASSERT_TRUE(handOverFirmwareUpdate(TarnicDeviceKB42));
    ASSERT_TRUE(runUntil([&] { return progress().openAlerts() == 1; }, 20.0)) << message();
    EXPECT_EQ(watch.counters().flashWrites, 2u);
    EXPECT_EQ(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel(), std::optional<std::string>("KB42"));
    progress().press(0);
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 30.0)) << message();
    EXPECT_EQ(message(), TarnicLanguage::get("UpdateFwDone"));
    EXPECT_EQ(jobEnd().kind, JobEnd::Succeeded);
    EXPECT_FALSE(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel().has_value()) << "no update is pending now";
}

// A front end without a runner for administrator rights cannot install a new version: the tool-download
// mode ends at once with a failure and downloads nothing, instead of reaching for a runner it lacks.
TEST_F(WindowWorkflowTest, ToolDownloadModeWithoutAnAdministratorRunnerEndsCleanly) {
    createServices();
    app->setM_adminAuth(nullptr);
    const std::size_t requestsBefore = web.requests().size();
    app->handOver({kProgressWindowNib, TarnicWatchModeDownloadTool});
    loop.advance(5.0);
    runNow();
    expectJobEnd(JobEnd::WebFailed, TarnicWebToolDownloadFail, TarnicWebNoError);
    EXPECT_EQ(message(), TarnicLanguage::get("DownloadToolAuthFail"));
    EXPECT_TRUE(backShown());
    EXPECT_EQ(web.requests().size(), requestsBefore) << "nothing was downloaded";
}

// A resumed update downloads its firmware as a fresh one does, and says so on the message line.
TEST_F(WindowWorkflowTest, BothFirmwareModesTellTheDownload) {
    for (const int mode : {TarnicWatchModeUpdateFW, TarnicWatchModeDownloadFW}) {
        SCOPED_TRACE(mode);
        if (!app) open({kSyncWindowNib});
        app->handOver({kProgressWindowNib, mode});
        auto& window = *app->currentWindow<StridoRunUploadWindowController>();
        window.downloadProgress(3000);
        window.downloadProgress(1096);
        EXPECT_EQ(message(), formatText(TarnicLanguage::get("DownloadFW"), 4096));
        EXPECT_FALSE(progress().messageHidden);
    }
}

// The retry after a failed write, however the failure, the watch's answer and the user's timing fall:
// one continuation at a time, so the firmware is written once whole, completes once, and no alert is
// left open. The handshake of the retry is answered by the boot loader (the update starts over with a
// fresh agent), or ignored by the agent still running (the write resumes with it).
struct RetryRow {
    std::string name;
    unsigned framesBeforeFailure;
    bool handshakeAnswered;
    double pressAfter;
};

void PrintTo(const RetryRow& row, std::ostream* out) { *out << row.name; }

std::vector<RetryRow> retryRows() {
    // The simulator's firmware has 65 + 157 frames: frame 170 is about a second into the write at the
    // line rate, frame 221 the last one of the last image.
    const std::pair<const char*, unsigned> points[] = {{"Early", 1}, {"AboutOneSecondIn", 170}, {"LastFrame", 221}};
    const std::pair<const char*, double> presses[] = {{"AtOnce", 0.0}, {"After0_5s", 0.5}, {"After1_5s", 1.5}, {"After5s", 5.0}};
    std::vector<RetryRow> rows;
    for (const auto& [point, frames] : points) {
        for (const bool answered : {true, false}) {
            for (const auto& [press, seconds] : presses) {
                rows.push_back({std::string(point) + (answered ? "_HandshakeAnswered_" : "_HandshakeIgnored_") + press,
                                frames, answered, seconds});
            }
        }
    }
    return rows;
}

class FirmwareRetryTest : public WindowWorkflowTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(FirmwareRetryTest, OneWholeWriteOneCompletionNoAlertLeftOpen) {
    const RetryRow& row = GetParam();
    web.setFirmwareVersion("1.00.30");
    const std::string file = web.firmwareFile(TarnicDeviceKB42);
    std::string why;
    const auto images = TarnicFirmwareFile::parse(Bytes(file.begin(), file.end()), why);
    ASSERT_TRUE(images.has_value()) << why;
    unsigned framesPerWrite = 0;
    for (const auto& image : *images) framesPerWrite += (image.fwDataLen + 127) / 128;
    ASSERT_GT(framesPerWrite, row.framesBeforeFailure);

    InProcessWatch& watch = plugWatch();
    watch.setAgentIgnoresHandshake(!row.handshakeAnswered);
    open({kSyncWindowNib});
    LogCapture log;
    watch.corruptEchoAfterFirmwareFrames(row.framesBeforeFailure);
    ASSERT_TRUE(handOverFirmwareUpdate(TarnicDeviceKB42));
    ASSERT_TRUE(runUntil([&] { return progress().openAlerts() == 1; }, 20.0)) << message();
    ASSERT_EQ(watch.counters().flashWrites, row.framesBeforeFailure + 1);
    // Whatever the first attempt left pending runs out while the alert waits.
    loop.advance(row.pressAfter);
    EXPECT_EQ(watch.counters().flashWrites, row.framesBeforeFailure + 1) << "the write went on behind the alert";
    progress().press(0);
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0)) << message();
    // Nothing of either attempt is left to run.
    runNow();
    loop.advance(30.0);
    runNow();

    EXPECT_EQ(message(), TarnicLanguage::get("UpdateFwDone"));
    EXPECT_EQ(jobEnd().kind, JobEnd::Succeeded);
    EXPECT_EQ(progress().alerts.size(), 1u) << "only the first failure raised an alert";
    EXPECT_EQ(progress().openAlerts(), 0u);
    EXPECT_EQ(log.count("===== Update Watch FW Complete !!! ====="), 1);
    EXPECT_EQ(watch.counters().flashWrites, row.framesBeforeFailure + 1 + framesPerWrite) << "one whole write after the failure";
    EXPECT_TRUE(flashHoldsFirmware(watch.flash(), Bytes(file.begin(), file.end())));
    EXPECT_FALSE(watch.inBootLoader()) << "the new firmware was started";
}

INSTANTIATE_TEST_SUITE_P(Retries, FirmwareRetryTest, ::testing::ValuesIn(retryRows()),
                         [](const ::testing::TestParamInfo<RetryRow>& info) { return info.param.name; });

// No firmware check was made, so the window's firmware record names no kind of watch: the file at hand
// is written all the same, and nothing is downloaded.
TEST_F(WindowWorkflowTest, UpdateModeWritesTheFileAtHandInsteadOfADownload) {
    InProcessWatch& watch = plugWatch();
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    createServices();
    const auto window = firmwareWindowWithFile(TarnicWatchModeUpdateFW);
    ASSERT_TRUE(runUntil([&] { return watch.counters().flashWrites > 0; }, 10.0)) << message();
    EXPECT_TRUE(window->handshakeDone());
    EXPECT_TRUE(window->firmwareWriteBegan());
    EXPECT_EQ(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel(), std::optional<std::string>("KB42"));
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0)) << message();
    EXPECT_EQ(message(), TarnicLanguage::get("UpdateFwDone"));
    EXPECT_EQ(window->jobEnd().kind, JobEnd::Succeeded);
    EXPECT_TRUE(flashHoldsFileAtHand(watch));
    EXPECT_TRUE(web.requestsTo(kFwDownloadPath).empty());
    EXPECT_FALSE(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel().has_value());
}

// A firmware file that cannot be a firmware is refused before a frame goes out, with the window's words
// for what is wrong and no retry; the watch, whose firmware was not touched, is sent back to it.
TEST_F(WindowWorkflowTest, AFirmwareFileThatCannotBeWrittenIsRefusedWithItsReason) {
    InProcessWatch& watch = plugWatch();
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    createServices();
    const struct {
        const char* name;
        std::function<void()> make;
        const char* key;
    } rows[] = {
        {"larger than ten of the largest images",
         [&] {
             std::ofstream(firmwareAtHand_, std::ios::binary | std::ios::trunc) << firmwareBytes_;
             std::filesystem::resize_file(firmwareAtHand_, TarnicFirmwareFile::kMaxFileSize + 1);
         },
         "FirmwareFileTooLarge"},
        {"a link to a good file",
         [&] {
             std::ofstream(firmwareAtHand_ + ".real", std::ios::binary) << firmwareBytes_;
             std::filesystem::remove(firmwareAtHand_);
             std::filesystem::create_symlink(firmwareAtHand_ + ".real", firmwareAtHand_);
         },
         "FirmwareFileNotAFile"},
        {"tables past its end",
         [&] {
             std::filesystem::remove(firmwareAtHand_);
             std::ofstream(firmwareAtHand_, std::ios::binary) << firmwareBytes_.substr(0, 200);
         },
         "FirmwareFileDamaged"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = std::make_unique<StridoRunUploadWindowController>(*app, kProgressWindowNib, TarnicWatchModeUpdateFW);
        window->setFirmwareFile(firmwareAtHand_);
        row.make();
        window->showWindow();
        ASSERT_TRUE(runUntil([&] { return window->jobEnd().kind != JobEnd::Running; })) << message();
        EXPECT_EQ(window->jobEnd().kind, JobEnd::DeviceFailed);
        EXPECT_EQ(message(), TarnicLanguage::get(row.key));
        EXPECT_TRUE(backShown());
        EXPECT_EQ(progress().openAlerts(), 0) << "no retry is offered";
        EXPECT_EQ(watch.counters().flashWrites, 0u);
        EXPECT_FALSE(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel().has_value());
        EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    }
}

// A watch left in its boot loader by a broken-off write has told no model: the record of its unfinished
// update stays as it was until the file at hand is written, and a retry writes the same file again.
TEST_F(WindowWorkflowTest, ResumedUpdateWritesTheFileAtHandAndKeepsTheUnfinishedRecord) {
    InProcessWatch& watch = plugWatch();
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    createServices();
    // The command line's probe: the handshake alone, which a watch in its boot loader answers.
    struct HandshakeSeen : TarnicDeviceDelegate {
        bool answered = false;
        void actionResultOfTarnicDevice(TarnicRequest, int action, int status) override {
            answered = answered || (action == TarnicActionSyncTime && status == TarnicStatusOK);
        }
    } probe;
    auto& manager = *app->m_TarnicMgr();
    manager.setTarnicDelegate(&probe);
    ASSERT_TRUE(manager.openPort());
    manager.syncTime();
    ASSERT_TRUE(runUntil([&] { return probe.answered; }));
    ASSERT_TRUE(manager.tarnicDeviceInfo().modelName.empty());
    app->m_TarnicSettingMgr()->saveUpgradeFirmwareModel(std::string("KB42"));
    // The write breaks off at its second frame, with the file at hand partly written.
    watch.corruptEchoAfterFirmwareFrames(1);
    const auto window = firmwareWindowWithFile(TarnicWatchModeDownloadFW);
    EXPECT_FALSE(window->firmwareWriteBegan());
    ASSERT_TRUE(runUntil([&] { return progress().openAlerts() == 1; }, 20.0)) << message();
    EXPECT_EQ(watch.counters().flashWrites, 2u);
    EXPECT_EQ(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel(), std::optional<std::string>("KB42"));
    EXPECT_EQ(progress().alerts.back().alert.informativeText, TarnicLanguage::get("UpdateFail"));
    progress().press(0);
    ASSERT_TRUE(runUntil([&] { return backShown(); }, 60.0)) << message();
    EXPECT_EQ(message(), TarnicLanguage::get("UpdateFwDone"));
    EXPECT_EQ(window->jobEnd().kind, JobEnd::Succeeded);
    EXPECT_EQ(window->retryUpgradeFWCount(), 1);
    EXPECT_TRUE(flashHoldsFileAtHand(watch));
    EXPECT_TRUE(web.requestsTo(kFwDownloadPath).empty());
    EXPECT_FALSE(app->m_TarnicSettingMgr()->getUpgradeFirmwareModel().has_value());
}

// ---- preference window -------------------------------------------------------------------------------

TEST_F(WindowWorkflowTest, ToolCheckAnswers) {
    open({kPreferenceWindowNib});
    auto* window = app->currentWindow<StridoRunPreferenceWindowController>();
    window->checkToolVersion();
    ASSERT_TRUE(runUntil([&] { return preference().alerts.size() == 1; }));
    EXPECT_EQ(preference().alerts[0].alert.informativeText,
              formatText(TarnicLanguage::get("LastVersion"), app->m_TarnicSettingMgr()->toolVersion()));

    web.setToolVersion("9.9.9");
    window->checkToolVersion();
    ASSERT_TRUE(runUntil([&] { return preference().alerts.size() == 2; }));
    EXPECT_EQ(preference().alerts[1].alert.informativeText, formatText(TarnicLanguage::get("NewVerMsg"), Utf8Text::displayable("9.9.9")));
    preference().press(0);
    preference().press(0);
    EXPECT_EQ(host.handOvers.back(), (WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadTool}));
}

TEST_F(WindowWorkflowTest, FirmwareCheckOffersTheUpdate) {
    web.setFirmwareVersion("1.00.30");
    plugWatch();
    open({kPreferenceWindowNib});
    app->currentWindow<StridoRunPreferenceWindowController>()->updateFW();
    ASSERT_TRUE(runUntil([&] { return preference().alerts.size() == 1; }));
    EXPECT_EQ(preference().alerts[0].alert.informativeText, formatText(TarnicLanguage::get("NewFwVerMsg"), Utf8Text::displayable("1.00.30")));
    preference().press(0);
    EXPECT_EQ(host.handOvers.back(), (WindowRequest{kProgressWindowNib, TarnicWatchModeUpdateFW}));
}

TEST_F(WindowWorkflowTest, FirmwareCheckOnAWatchInItsBootLoaderGoesStraightToTheDownload) {
    InProcessWatch& watch = plugWatch();
    putWatchInBootLoader(watch);
    open({kPreferenceWindowNib}, false);
    app->currentWindow<StridoRunPreferenceWindowController>()->updateFW();
    ASSERT_TRUE(runUntil([&] { return host.handOvers.size() == 2; }, 5.0));
    EXPECT_EQ(host.handOvers.back(), (WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadFW}));
    EXPECT_TRUE(preference().alerts.empty());
}

TEST_F(WindowWorkflowTest, FirmwareCheckWithoutAWatchWarns) {
    open({kPreferenceWindowNib});
    app->currentWindow<StridoRunPreferenceWindowController>()->updateFW();
    ASSERT_EQ(preference().alerts.size(), 1u);
    EXPECT_EQ(preference().alerts[0].alert.informativeText, TarnicLanguage::get("CantFindDevice"));
}

// ---- late answers ------------------------------------------------------------------------------------

// Each window acts only on answers to requests it still waits for: the answer to one it gave up on
// changes nothing, however well it would have fitted.
const std::string kIdentityAnswer = "$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n";
const std::string kHandshakeAnswer = "\x5F\xF5\xAF\xFA";

TEST_F(WindowWorkflowTest, LoginWindowTakesNoLateHandshakeForAResumeOffer) {
    plugWatch();
    createServices();
    deafen();
    app->m_TarnicSettingMgr()->saveUpgradeFirmwareModel(std::string("KB42"));
    openLoginWindow(false);
    controller().loginBtnFun();
    loop.advance(2 * StridoRunLogingWindowController::kQueryWatchdog + TarnicManager::kSyncTimeWait + 0.1);
    ASSERT_EQ(view().alerts.size(), 1u) << "the watch-not-answering alert";
    lateAnswer(kHandshakeAnswer);
    lateAnswer(kIdentityAnswer);
    EXPECT_EQ(view().alerts.size(), 1u) << "the resume offer followed a handshake nobody waited for";
    EXPECT_FALSE(controller().bQueryDeviceDone());
}

TEST_F(WindowWorkflowTest, SyncWindowTakesNoLateEraseConfirmation) {
    plugWatch();
    open({kSyncWindowNib}, true, true);
    auto& window = *app->currentWindow<StridoRunSyncWindowController>();
    window.deleteBtnFun();
    sync().press(0);
    loop.advance(StridoRunSyncWindowController::kEraseWatchdog + 0.1);
    ASSERT_EQ(sync().alerts.size(), 2u);
    EXPECT_EQ(sync().alerts[1].alert.informativeText, TarnicLanguage::get("CantFindDevice"));
    lateAnswer("$PTSI1600,9,1*11\r\n");
    EXPECT_EQ(sync().alerts.size(), 2u) << "a late confirmation said the memory was erased";
    EXPECT_FALSE(window.bEraseMemoryDone());
}

TEST_F(WindowWorkflowTest, ProgressWindowTakesNoLateIdentityAfterGivingUp) {
    plugWatch();
    open({kProgressWindowNib, TarnicWatchModeSync}, true, true);
    loop.advance(StridoRunUploadWindowController::kStartDelay +
                 StridoRunUploadWindowController::kQueryAttempts * StridoRunUploadWindowController::kQueryInfoCheck + 0.1);
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
    ASSERT_EQ(message(), TarnicLanguage::get("DlTimeOut"));
    lateAnswer(kIdentityAnswer);
    loop.advance(10.0);
    EXPECT_EQ(app->m_TarnicMgr()->requestInFlight(), kNoTarnicRequest) << "the job asked the watch on";
    expectJobEnd(JobEnd::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
    EXPECT_EQ(message(), TarnicLanguage::get("DlTimeOut"));
}

TEST_F(WindowWorkflowTest, PreferenceWindowHandsNothingOverOnALateHandshake) {
    plugWatch();
    open({kPreferenceWindowNib}, true, true);
    app->currentWindow<StridoRunPreferenceWindowController>()->updateFW();
    loop.advance(StridoRunPreferenceWindowController::kFirstQueryCheck +
                 StridoRunPreferenceWindowController::kSecondQueryCheck + TarnicManager::kSyncTimeWait +
                 StridoRunPreferenceWindowController::kProbeCheck + 0.1);
    ASSERT_EQ(preference().alerts.size(), 1u);
    EXPECT_EQ(preference().alerts[0].alert.informativeText, TarnicLanguage::get("CantFindDevice"));
    const auto handOvers = host.handOvers;
    lateAnswer(kHandshakeAnswer);
    EXPECT_EQ(host.handOvers, handOvers) << "a late handshake took the window to a firmware download";
}

}  // namespace
}  // namespace strido::test
