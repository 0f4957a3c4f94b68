// The login window's workflow in virtual time against the watch and web service simulators.
#include "app/hyperlink_text.h"
#include "app/login_alerts.h"
#include "app/window_request.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "http/curl_library.h"
#include "http/http_request.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "log_capture.h"
#include "login_workflow_fixture.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace strido::test {
namespace {

constexpr const char* kLoginPath = "/ultima/aaa/login";
constexpr const char* kToolCheckPath = "/app/checkPcClientVersion";
constexpr const char* kFwCheckPath = "/app/checkFwVersion";

const WindowRequest kSyncWindow{kSyncWindowNib};

class LoginWindowTest : public LoginWorkflowFixture {
public:
    bool spinning() { return view().signingIn.value_or(false); }
    bool sheetShown() { return view().signingIn.value_or(false); }

    // Waits for the automatic sign-in to start, then lets its 2 s delay pass with the fields filled in.
    void signInWhenAsked(const std::string& password = kPassword) {
        ASSERT_TRUE(runUntil([&] { return spinning(); })) << "the sign-in never started";
        EXPECT_TRUE(sheetShown());
        typeCredentials(kAccount, password);
        loop.advance(StridoRunLogingWindowController::kLoginDelay);
    }
    bool waitForHandOver() { return runUntil([&] { return !host.handOvers.empty(); }); }
    bool waitForAlerts(std::size_t count) { return runUntil([&] { return view().alerts.size() >= count; }); }
};

TEST_F(LoginWindowTest, LaunchFindsTheWatchSignsInAndStopsAtTheSyncWindow) {
    plugWatch();
    rememberSignIn();
    launch();
    ASSERT_NE(app->m_adminAuth(), nullptr);
    EXPECT_EQ(view().showCount, 1);
    EXPECT_EQ(view().buttons[LoginView::Button::SignIn].normal, "en_P_Login");
    EXPECT_EQ(view().buttons[LoginView::Button::SignIn].highlight, "en_P_Login-on");
    EXPECT_EQ(view().accountPlaceholder, "E-mail address");

    signInWhenAsked();
    // The request is sent only once the delay has passed, and the window is not blocked meanwhile.
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    EXPECT_FALSE(spinning());
    EXPECT_FALSE(sheetShown());
    EXPECT_TRUE(view().alerts.empty());
    EXPECT_TRUE(app->m_TarnicWebMgr()->isLogin());

    // The firmware check carried the watch's own identity.
    const auto checks = web.requestsTo(kFwCheckPath);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_NE(checks[0].target.find("fwVer=1.00.18"), std::string::npos) << checks[0].target;
    EXPECT_NE(checks[0].target.find("bootVer=1.00.05"), std::string::npos) << checks[0].target;
    EXPECT_EQ(requestsTo(kToolCheckPath), 1u);
    EXPECT_EQ(requestsTo(kLoginPath), 1u);

    // What was typed is remembered for the next start.
    StridoRunSettingMgr reread(nullptr);
    EXPECT_EQ(reread.getAccount(), std::optional<std::string>(kAccount));
    EXPECT_EQ(reread.getPassword(), std::optional<std::string>(kPassword));
}

// The tool check may be answered before the window is painted; looking for the watch, which starts with a
// scan of every serial device, still waits for the paint, and the launch then goes on as usual.
TEST_F(LoginWindowTest, LaunchLooksForTheWatchOnlyOnceTheWindowIsPainted) {
    plugWatch();
    rememberSignIn();
    host.paintedAtOnce = false;
    launch();
    ASSERT_TRUE(runUntil([&] { return requestsTo(kToolCheckPath) == 1; }));
    EXPECT_FALSE(runUntil([&] { return spinning() || requestsTo(kFwCheckPath) > 0; }, 1.0));
    EXPECT_EQ(app->m_TarnicMgr()->tarnicDeviceInfo().eDeviceName, TarnicDeviceUnknown);

    host.paint();
    signInWhenAsked();
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    EXPECT_EQ(requestsTo(kFwCheckPath), 1u);
}

// A first start has nothing stored: the launch checks run, but nothing is signed in until the user has
// typed and pressed the button. What was typed is stored, and the next start signs in by itself.
TEST_F(LoginWindowTest, FirstStartWaitsForTheUserAndTheNextStartSignsInByItself) {
    plugWatch();
    launch();
    EXPECT_FALSE(controller().bDoAutoLogin());
    ASSERT_TRUE(runUntil([&] { return requestsTo(kFwCheckPath) == 1; }));
    runNow();
    loop.advance(10.0);
    EXPECT_FALSE(spinning());
    EXPECT_FALSE(sheetShown());
    EXPECT_TRUE(view().alerts.empty());
    EXPECT_EQ(requestsTo(kLoginPath), 0u);

    typeCredentials(kAccount, kPassword);
    controller().loginBtnFun();
    EXPECT_TRUE(spinning());
    loop.advance(StridoRunLogingWindowController::kLoginDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    host.handOvers.clear();
    app.reset();

    launch();
    EXPECT_EQ(view().account, kAccount);
    EXPECT_EQ(view().password, kPassword);
    EXPECT_TRUE(controller().bDoAutoLogin());
    ASSERT_TRUE(runUntil([&] { return spinning(); })) << "the remembered sign-in did not start";
}

// A keyring that answers only when the test lets it, as one asking the user to unlock it does.
class SlowKeyring : public PasswordVault {
public:
    bool storePassword(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> lookupPassword(const std::string& account) override {
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.wait(lock, [this] { return open_; });
        if (account != LoginWorkflowFixture::kAccount) return std::nullopt;
        return std::string(LoginWorkflowFixture::kPassword);
    }
    void answer() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool asked_ = false;
};

// The remembered password comes from a keyring that takes its time: the launch goes on meanwhile, and the
// sign-in it would have started goes once the keyring answers, even after the launch's checks have ended.
// A password typed before the answer stays as typed.
TEST_F(LoginWindowTest, ASlowKeyringHoldsUpOnlyTheSignIn) {
    const struct {
        const char* name;
        bool typedFirst;
    } rows[] = {{"nothing typed", false}, {"typed meanwhile", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app.reset();
        host.handOvers.clear();
        if (watches.empty()) plugWatch();
        if (!std::filesystem::exists(desktop_.settingsFile())) desktop_.writeSettingsFile({});
        {
            StridoRunSettingMgr stored(nullptr);
            stored.setAccount(kAccount, "");
            stored.saveSettingToFile();
        }
        auto keyring = std::make_unique<SlowKeyring>();
        SlowKeyring& slow = *keyring;
        // A failed step still lets the keyring answer, so that the program can end.
        struct Answers {
            SlowKeyring& keyring;
            ~Answers() { keyring.answer(); }
        } answersAtTheEnd{slow};
        launchWith(std::make_unique<StridoRunSettingMgr>(std::move(keyring)));
        // The keyring is another program: its answer comes in its own time, the clock standing still.
        ASSERT_TRUE(runUntil([&] { return requestsTo(kFwCheckPath) > 0; }));
        ASSERT_TRUE(waitForPosted([&] { return slow.asked(); }))
            << "keyring asked " << slow.asked() << ", firmware checks " << requestsTo(kFwCheckPath);
        EXPECT_EQ(view().password, "");
        EXPECT_FALSE(runUntil([&] { return spinning(); })) << "no sign-in without the password";
        const std::size_t signInsBefore = requestsTo(kLoginPath);
        if (row.typedFirst) typeCredentials(kAccount, "typed by hand");

        slow.answer();
        if (row.typedFirst) {
            // The keyring's answer comes from its own thread; it starts nothing.
            EXPECT_FALSE(waitForPosted([&] { return spinning(); }, 0.3)) << "what was typed waits for the button";
            EXPECT_EQ(view().password, "typed by hand");
            continue;
        }
        ASSERT_TRUE(waitForPosted([&] { return spinning(); })) << "the remembered sign-in did not start";
        EXPECT_EQ(view().password, kPassword);
        loop.advance(StridoRunLogingWindowController::kLoginDelay);
        ASSERT_TRUE(waitForHandOver());
        EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
        EXPECT_EQ(requestsTo(kLoginPath), signInsBefore + 1);
    }
}

// Accepting a firmware update before anything was typed does not send empty fields: the update follows
// the user's own sign-in.
TEST_F(LoginWindowTest, FirmwareOfferAcceptedOnAFirstStartWaitsForTheSignIn) {
    web.setFirmwareVersion("5.0");
    plugWatch();
    launch();
    ASSERT_TRUE(waitForAlerts(1));
    view().press(0);
    loop.advance(5.0);
    EXPECT_FALSE(spinning());
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
    typeCredentials(kAccount, kPassword);
    controller().loginBtnFun();
    loop.advance(StridoRunLogingWindowController::kLoginDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, (std::vector<WindowRequest>{{kProgressWindowNib, TarnicWatchModeUpdateFW}}));
}

TEST_F(LoginWindowTest, SignInRefusalsShowTheirTextAndTheNextPressSignsInDirectly) {
    struct Row {
        const char* name;
        int status;
        bool challenge;
        const char* text;
    };
    const Row rows[] = {
        {"wrong password (403)", 0, false, "This account cannot sign in. Please check that it has been activated."},
        {"401 with a challenge", 401, true, "The e-mail address or password is incorrect."},
        {"400", 400, false, "Please enter your e-mail address and password."},
        // Any other status: the one text that is never translated, with a full-width comma.
        {"500", 500, false, "Server Error\xEF\xBC\x8C" "error code=500"},
    };
    plugWatch();
    rememberSignIn();
    launch();
    ASSERT_TRUE(runUntil([&] { return spinning(); }));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        if (row.status != 0) {
            WebSimFault fault;
            fault.status = row.status;
            fault.challenge = row.challenge;
            fault.times = 1;
            web.setFault(kLoginPath, fault);
        }
        if (i > 0) {
            // The watch is known now: the button signs in without looking for it again.
            controller().loginBtnFun();
            EXPECT_TRUE(spinning());
        }
        typeCredentials(kAccount, row.status == 0 ? "wrong-password" : kPassword);
        loop.advance(StridoRunLogingWindowController::kLoginDelay);
        ASSERT_TRUE(waitForAlerts(i + 1));
        EXPECT_EQ(view().alerts.back().alert.messageText, "Warning");
        EXPECT_EQ(view().alerts.back().alert.informativeText, row.text);
        EXPECT_EQ(view().alerts.back().alert.buttons, std::vector<std::string>{"OK"});
        EXPECT_FALSE(spinning());
        EXPECT_FALSE(sheetShown());
        view().press(0);
    }
    EXPECT_TRUE(host.handOvers.empty());
    EXPECT_EQ(requestsTo(kFwCheckPath), 1u);
    EXPECT_EQ(requestsTo(kLoginPath), std::size(rows));
}

TEST_F(LoginWindowTest, NoWatchShowsTheNotAnsweringAlertAndSignsNothingIn) {
    launch();
    ASSERT_TRUE(waitForAlerts(1));
    const Alert& alert = view().alerts[0].alert;
    EXPECT_EQ(alert.informativeText, TarnicLanguage::get("CheckDeviceRetryUpgradeFWFail"));
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"OK", "Go to Download Page"}));
    view().press(1);
    EXPECT_EQ(view().openedUrls, std::vector<std::string>{"https://www.stridorun.example/download"});
    loop.advance(10.0);
    EXPECT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
    EXPECT_EQ(requestsTo(kFwCheckPath), 0u);
}

// A sign-in pressed while the service holds the launch's tool check replaces that check. Nothing of the
// replaced check reads as a failure: no network alert, and the spinner turns until the sign-in's own
// answer, which opens the sync window.
TEST_F(LoginWindowTest, ASignInDuringASlowToolCheckShowsNoFailure) {
    WebSimFault stall;
    stall.stallSeconds = 15;
    stall.times = 1;
    web.setFault(kToolCheckPath, stall);
    plugWatch();
    launch();
    ASSERT_TRUE(runUntil([&] { return requestsTo(kToolCheckPath) == 1; }));
    typeCredentials(kAccount, kPassword);
    controller().loginBtnFun();
    // The watch answers, the firmware check goes out in place of the tool check, and the sign-in follows.
    ASSERT_TRUE(runUntil([&] { return requestsTo(kFwCheckPath) == 1; }));
    ASSERT_TRUE(runUntil([&] { return spinning(); }));
    loop.advance(StridoRunLogingWindowController::kWarningDelay);
    EXPECT_TRUE(view().alerts.empty());
    EXPECT_TRUE(spinning());
    loop.advance(StridoRunLogingWindowController::kLoginDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    EXPECT_TRUE(view().alerts.empty());
}

// The same held check ended by the service going away is a real failure, and says so.
TEST_F(LoginWindowTest, AToolCheckCutOffByTheServiceAlerts) {
    WebSimFault stall;
    stall.stallSeconds = 15;
    web.setFault(kToolCheckPath, stall);
    plugWatch();
    launch();
    ASSERT_TRUE(runUntil([&] { return requestsTo(kToolCheckPath) == 1; }));
    web.stop();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{TarnicLanguage::get("ServerFail")});
}

TEST_F(LoginWindowTest, TwoWatchesAskForOneAndNothingElseHappens) {
    plugWatch("SLAB_USBtoUART");
    plugWatch("SLAB_USBtoUART2");
    launch();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{TarnicLanguage::get("MoreDevice")});
    loop.advance(10.0);
    EXPECT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(watches[0]->counters().sentences + watches[1]->counters().sentences, 0u);
}

TEST_F(LoginWindowTest, SilentWatchIsProbedAndReportedOnlyAfterBothWatchdogs) {
    plugWatch().setSilenceAfterFrames(0);
    launch();
    ASSERT_TRUE(runUntil([&] { return watches[0]->counters().sentences == 1; }));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    // The probe: the clock sentence, then the handshake, which a silent watch ignores too.
    ASSERT_TRUE(runUntil([&] { return watches[0]->counters().sentences == 2; }));
    loop.advance(TarnicManager::kSyncTimeWait);
    EXPECT_TRUE(view().alerts.empty());
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog - 0.01);
    EXPECT_TRUE(view().alerts.empty());
    loop.advance(0.01);
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{TarnicLanguage::get("CheckDeviceRetryUpgradeFWFail")});
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
}

// A port that is there but held by another program is no silent watch: the window says which, and what
// mends it, in place of "not responding".
TEST_F(LoginWindowTest, APortHeldByAnotherProgramIsSaidInsteadOfNotAnswering) {
    InProcessWatch& watch = plugWatch();
    const int holder = ::open(watch.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    launch();
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->portOpenError() != 0; }));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    // The probe for a watch in its boot loader follows, on a port that is still not open: the clock
    // sentence, and the handshake once its wait has passed.
    loop.advance(TarnicManager::kSyncTimeWait);
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->currentState() == TarnicStateSyncTime; }));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    ASSERT_TRUE(waitForAlerts(1));
    const std::string text = view().alerts[0].alert.informativeText;
    EXPECT_EQ(text, formatText(TarnicLanguage::get("PortInUse"), Utf8Text::displayable(watch.slavePath())));
    EXPECT_NE(text.find("stridorun-cli doctor"), std::string::npos);
    EXPECT_EQ(view().alerts[0].alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
    ::close(holder);
}

TEST_F(LoginWindowTest, WatchInItsBootLoaderWithAnInterruptedUpdateResumesItWithoutSigningIn) {
    web.setFirmwareVersion("5.0");
    putWatchInBootLoader(plugWatch());
    addSetting("update-firmware-model", "KB42-01");
    launch();
    // A watch in its boot loader ignores sentences: wait until the identity query has gone out.
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->currentState() == TarnicStateQueryInfo; }));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    loop.advance(TarnicManager::kSyncTimeWait);
    ASSERT_TRUE(waitForAlerts(1));
    const Alert& offer = view().alerts[0].alert;
    EXPECT_EQ(offer.messageText, "");
    EXPECT_EQ(offer.informativeText,
              "The last firmware update of your \xE2\x81\xA8KB42-01\xE2\x81\xA9 did not finish. "
              "Update the firmware again now?");
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    // The probe's answer came in time, so its watchdog stays quiet.
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    EXPECT_EQ(view().alerts.size(), 1u);

    view().press(0);
    EXPECT_EQ(requestsTo(kFwCheckPath), 0u);
    loop.advance(StridoRunLogingWindowController::kResumeDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers,
              (std::vector<WindowRequest>{{kProgressWindowNib, TarnicWatchModeDownloadFW}}));
    const auto checks = web.requestsTo(kFwCheckPath);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_NE(checks[0].target.find("fwVer=0.0.0"), std::string::npos) << checks[0].target;
    EXPECT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
}

// The button pressed while the launch is still looking for the watch starts no second detection beside
// it: one probe, one resume offer, one firmware check after it is accepted.
TEST_F(LoginWindowTest, ButtonPressedDuringTheLaunchProbeLeavesOneDetectionAndOneResumeOffer) {
    web.setFirmwareVersion("5.0");
    InProcessWatch& watch = plugWatch();
    putWatchInBootLoader(watch);
    addSetting("update-firmware-model", "KB42-01");
    launch();
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->currentState() == TarnicStateQueryInfo; }));
    loop.advance(0.5);
    controller().loginBtnFun();
    loop.advance(0.5);
    controller().loginBtnFun();
    for (int i = 0; i < 8; ++i) {
        runNow();
        loop.advance(0.5);
    }
    EXPECT_EQ(watch.counters().handshakes, 2u) << "one probe besides the one that left the watch in its boot loader";
    ASSERT_EQ(view().alerts.size(), 1u);
    view().press(0);
    loop.advance(StridoRunLogingWindowController::kResumeDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(requestsTo(kFwCheckPath), 1u);
    EXPECT_EQ(host.handOvers, (std::vector<WindowRequest>{{kProgressWindowNib, TarnicWatchModeDownloadFW}}));
}

TEST_F(LoginWindowTest, WatchInItsBootLoaderWithoutARecordedUpdateIsReportedByProbeAndWatchdog) {
    putWatchInBootLoader(plugWatch());
    launch();
    // A watch in its boot loader ignores sentences: wait until the identity query has gone out.
    ASSERT_TRUE(runUntil([&] { return app->m_TarnicMgr()->currentState() == TarnicStateQueryInfo; }));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    loop.advance(TarnicManager::kSyncTimeWait);
    ASSERT_TRUE(waitForAlerts(1));
    loop.advance(StridoRunLogingWindowController::kQueryWatchdog);
    const std::string notAnswering = TarnicLanguage::get("CheckDeviceRetryUpgradeFWFail");
    EXPECT_EQ(view().alertTexts(), (std::vector<std::string>{notAnswering, notAnswering}));
}

TEST_F(LoginWindowTest, FirmwareOfferEitherWaySignsIn) {
    struct Row {
        const char* name;
        std::size_t button;
        std::vector<WindowRequest> handOvers;
        std::size_t urlsOpened;
    };
    const Row rows[] = {
        {"Cancel still signs in automatically", 1, {kSyncWindow}, 0},
        {"OK signs in, shows the change log and goes on to the update",
         0,
         {{kProgressWindowNib, TarnicWatchModeUpdateFW}},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.setFirmwareVersion("5.0");
        if (watches.empty()) plugWatch();
        rememberSignIn();
        launch();
        ASSERT_TRUE(waitForAlerts(1));
        EXPECT_EQ(view().alerts[0].alert.messageText, "New watch firmware available");
        EXPECT_EQ(view().alerts[0].alert.informativeText,
                  "Firmware \xE2\x81\xA8" "5.0\xE2\x81\xA9 is available for your watch. Update it now?");
        view().press(row.button);
        signInWhenAsked();
        ASSERT_TRUE(waitForHandOver());
        EXPECT_EQ(host.handOvers, row.handOvers);
        ASSERT_EQ(view().openedUrls.size(), row.urlsOpened);
        if (row.urlsOpened > 0) {
            EXPECT_NE(view().openedUrls[0].find("/changelog/firmware-1"), std::string::npos);
        }
        // The sync window reads the memory at once: its answer is let in before the program ends.
        if (host.syncView != nullptr) {
            ASSERT_TRUE(runUntil([&] { return host.syncView->deleteEnabled; }));
        }
        host.handOvers.clear();
        app.reset();
    }
}

TEST_F(LoginWindowTest, ToolOfferGoesToTheDownloadOrOnToTheWatch) {
    web.setToolVersion("9.0.0");
    plugWatch();
    launch();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(view().alerts[0].alert.informativeText,
              "StridoRun \xE2\x81\xA8" "9.0.0\xE2\x81\xA9 is ready to download. Install it now?");
    view().press(0);
    EXPECT_EQ(host.handOvers, (std::vector<WindowRequest>{{kProgressWindowNib, TarnicWatchModeDownloadTool}}));
    ASSERT_EQ(view().openedUrls.size(), 1u);
    EXPECT_NE(view().openedUrls[0].find("/changelog/tool.html"), std::string::npos);
    EXPECT_EQ(watches[0]->counters().sentences, 0u);

    host.handOvers.clear();
    app.reset();
    rememberSignIn();
    launch();
    ASSERT_TRUE(waitForAlerts(1));
    view().press(1);
    EXPECT_EQ(watches[0]->counters().sentences, 0u);
    loop.advance(StridoRunLogingWindowController::kWarningDelay);
    signInWhenAsked();
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
}

// Versions come from the web service and the model from the watch: in an alert they lose their controls
// (a right-to-left override once turned "exe.txt" into "txt.exe"), are set apart from the sentence, and
// a version is cut to a version's length.
TEST(LoginAlerts, OutsideTextsAreCleanedIsolatedAndCut) {
    TarnicLanguage::setLanguage("en");
    const std::string isolate = "\xE2\x81\xA8", pop = "\xE2\x81\xA9";
    EXPECT_EQ(login_alerts::toolUpdateOffer("9.0\xE2\x80\xAE\x1b[2Jtxt.exe").informativeText,
              "StridoRun " + isolate + "9.0[2Jtxt.exe" + pop + " is ready to download. Install it now?");
    std::string words;
    for (int i = 0; i < 5000; ++i) words += "word ";
    const std::string offer = login_alerts::firmwareUpdateOffer(words).informativeText;
    EXPECT_NE(offer.find(isolate + words.substr(0, 39) + "\xE2\x80\xA6" + pop), std::string::npos) << offer;
    EXPECT_LT(offer.size(), 300u);
    EXPECT_EQ(login_alerts::resumeFirmwareUpdateOffer("KB42\n\xE2\x80\x8F").informativeText.find('\n'),
              std::string::npos);
}

TEST_F(LoginWindowTest, AfterLogoutNothingIsCheckedAndTheButtonFindsTheWatchThenSignsIn) {
    web.setToolVersion("9.0.0");
    web.setFirmwareVersion("5.0");
    plugWatch();
    createServices();
    openLoginWindow(false);
    EXPECT_FALSE(controller().bDoAutoLogin());
    loop.advance(5.0);
    EXPECT_EQ(watches[0]->counters().sentences, 0u);
    EXPECT_FALSE(spinning());

    typeCredentials(kAccount, kPassword);
    controller().loginBtnFun();
    ASSERT_TRUE(runUntil([&] { return spinning(); }));
    loop.advance(StridoRunLogingWindowController::kLoginDelay);
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    EXPECT_EQ(requestsTo(kToolCheckPath), 0u);
    EXPECT_EQ(requestsTo(kFwCheckPath), 0u);
    EXPECT_TRUE(view().alerts.empty());
}

TEST_F(LoginWindowTest, UnreachableServiceEndsTheLaunchWithAWarning) {
    web.stop();
    plugWatch();
    launch();
    // The tool check fails: the (not yet shown) sheet is ended at once, the warning follows.
    ASSERT_TRUE(runUntil([&] { return view().signingIn.has_value(); }));
    EXPECT_TRUE(view().alerts.empty()) << "the warning comes 0.3 s after the failure";
    loop.advance(StridoRunLogingWindowController::kWarningDelay);
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{TarnicLanguage::get("ServerFail")});
    loop.advance(10.0);
    EXPECT_EQ(watches[0]->counters().sentences, 0u);
}

TEST_F(LoginWindowTest, ACheckRedirectedToPlainHttpBeyondThisMachineIsRefusedWithItsOwnWarning) {
    WebSimFault redirect;
    redirect.redirectStatus = 302;
    redirect.redirectTo = "http://run.stridorun.example/app/checkPcClientVersion";
    web.setFault(kToolCheckPath, redirect);
    plugWatch();
    launch();
    ASSERT_TRUE(runUntil([&] { return view().signingIn.has_value(); }));
    loop.advance(StridoRunLogingWindowController::kWarningDelay);
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{TarnicLanguage::get("PlainHttpRefused")});
}

// A libcurl the program cannot use (missing, too old): the launch's check fails before anything is sent
// and the warning names the package to install.
TEST_F(LoginWindowTest, ANetworkLibraryItCannotUseIsNamedWithItsPackage) {
    // The real functions with a problem beside them; it lives as long as the process, as the network
    // thread may still look at it after the test.
    static const CurlLibrary broken = [] {
        CurlLibrary library = curl();
        library.problem = "StridoRun cannot reach the network: libcurl cannot be opened.";
        return library;
    }();
    useCurlLibraryForTesting(&broken);
    struct Restore {
        ~Restore() { useCurlLibraryForTesting(nullptr); }
    } restore;
    plugWatch();
    launch();
    ASSERT_TRUE(runUntil([&] { return view().signingIn.has_value(); }));
    loop.advance(StridoRunLogingWindowController::kWarningDelay);
    EXPECT_EQ(view().alertTexts(), std::vector<std::string>{formatText(TarnicLanguage::get("NetworkLibraryUnusable"),
                                                                       HTTPRequest::networkLibraryPackage())});
    EXPECT_NE(view().alertTexts().at(0).find(HTTPRequest::networkLibraryPackage()), std::string::npos);
    EXPECT_EQ(requestsTo(kToolCheckPath), 0u);
}

// The change log the service names is opened in the browser only when it is a web address.
TEST_F(LoginWindowTest, OnlyWebAddressesFromTheServiceAreOpened) {
    const struct {
        const char* changeLog;
        bool opened;
    } rows[] = {
        {"https://www.stridorun.example/changelog/tool.html", true},
        {"HTTP://127.0.0.1/changelog", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://files.example/share", false},
        {"/changelog/tool.html", false},
    };
    plugWatch();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.changeLog);
        WebSimFault answer;
        answer.status = 200;
        answer.body = nlohmann::json{{"number", "9.0.0"}, {"url", "https://www.stridorun.example/download"},
                                     {"changeLog", row.changeLog}, {"zipUrl", "http://127.0.0.1:1/t.zip"}}
                          .dump();
        web.setFault(kToolCheckPath, answer);
        LogCapture log;
        launch();
        ASSERT_TRUE(waitForAlerts(1));
        view().press(0);
        EXPECT_EQ(view().openedUrls, row.opened ? std::vector<std::string>{row.changeLog} : std::vector<std::string>{});
        EXPECT_EQ(log.contains("only http and https addresses are opened"), !row.opened);
        host.handOvers.clear();
        app.reset();
    }
}

TEST_F(LoginWindowTest, FailedFirmwareCheckGoesToTheSyncWindowWithoutSigningIn) {
    WebSimFault serverError;
    serverError.status = 500;
    web.setFault(kFwCheckPath, serverError);
    plugWatch();
    launch();
    ASSERT_TRUE(waitForHandOver());
    EXPECT_EQ(host.handOvers, std::vector<WindowRequest>{kSyncWindow});
    EXPECT_EQ(requestsTo(kLoginPath), 0u);
}

TEST_F(LoginWindowTest, ServerSwitchChangesPicturesAndAllThreeLinksAtOnce) {
    launch();
    struct Expected {
        const char* button;
        const char* buttonOn;
        const char* badge;
        const char* site;
        const char* account;
    };
    const Expected international{"en_toChina", "en_toChina_on", "en_int_ver", "https://www.stridorun.example",
                                 "https://account.stridorun.example"};
    const Expected china{"en_toInt", "en_toInt_on", "en_china_ver", "https://www.stridorun-china.example",
                         "https://account.stridorun-china.example"};
    const auto check = [&](const Expected& e) {
        EXPECT_EQ(view().buttons[LoginView::Button::Server].normal, e.button);
        EXPECT_EQ(view().buttons[LoginView::Button::Server].highlight, e.buttonOn);
        EXPECT_EQ(view().serverImage, e.badge);
        EXPECT_EQ(view().activityLink, hyperlinkFromString("To Strido Run!", e.site));
        EXPECT_EQ(view().registerLink,
                  hyperlinkFromString("Create an account", std::string(e.account) + "/register"));
        EXPECT_EQ(view().forgetPasswordLink,
                  hyperlinkFromString("Forgot your password?", std::string(e.account) + "/forget"));
    };
    check(international);
    controller().intAndChinaBtnFun();
    EXPECT_TRUE(app->m_TarnicSettingMgr()->isChinaVerServer());
    check(china);
    controller().intAndChinaBtnFun();
    check(international);
}

TEST_F(LoginWindowTest, LinkLabelIsWhiteUnderlinedAndRightAligned) {
    const HyperlinkText link = hyperlinkFromString("To Strido Run!", "https://www.stridorun.example");
    EXPECT_EQ(link.text, "To Strido Run!");
    EXPECT_EQ(link.url, "https://www.stridorun.example");
    EXPECT_EQ(link.foregroundColor, "#FFFFFF");
    EXPECT_TRUE(link.underline);
    EXPECT_EQ(link.alignment, HyperlinkText::Alignment::Right);
}

TEST_F(LoginWindowTest, CloseButtonEndsTheApplicationOnTheNextLoopPass) {
    launch();
    controller().closeBtnFun();
    EXPECT_EQ(host.terminations, 0);
    loop.advance(0.0);
    EXPECT_EQ(host.terminations, 1);
}

TEST_F(LoginWindowTest, TerminationClosesTheWatchPort) {
    plugWatch();
    rememberSignIn();
    launch();
    signInWhenAsked();
    ASSERT_TRUE(waitForHandOver());
    ASSERT_TRUE(app->m_TarnicMgr()->serialPort()->isOpen());
    const auto port = app->m_TarnicMgr()->serialPort();
    app->applicationWillTerminate();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(app->m_TarnicMgr(), nullptr);
    EXPECT_EQ(app->m_TarnicWebMgr(), nullptr);
    EXPECT_EQ(app->m_TarnicSettingMgr(), nullptr);
    EXPECT_EQ(app->m_adminAuth(), nullptr);
}

}  // namespace
}  // namespace strido::test
