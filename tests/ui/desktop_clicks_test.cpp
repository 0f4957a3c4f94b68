// The whole desktop program driven by clicks on its real windows, in an X server, against the watch
// simulator on a pseudo-terminal and the web service simulator over HTTPS on loopback: start, sign in,
// sync; firmware update with one failed write and a retry. What the watch holds and what the service
// received are the result; the texts on screen only say that the window got there.
#include "desktop_view_fixture.h"
#include "core/utf8_text.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "log_capture.h"
#include "ui/custom_button.h"
#include "ui/qt_preference_view.h"
#include "ui/qt_progress_view.h"
#include "ui/qt_sync_view.h"
#include "watch_flash.h"

#include <QLabel>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace strido::test {
namespace {

constexpr const char* kSyncWindow = "StridoRunSyncWindowController";
constexpr const char* kProgressWindow = "StridoRunUploadWindowController";
constexpr const char* kPreferenceWindow = "StridoRunPreferenceWindowController";
// A fetch and an upload of the 8 MiB memory, with room for a slow machine.
constexpr int kJobMs = 120000;

std::string tr(const char* key) { return TarnicLanguage::get(key); }

// How many write frames a firmware file takes.
unsigned framesOf(const std::string& file) {
    std::string why;
    const auto images = TarnicFirmwareFile::parse(Bytes(file.begin(), file.end()), why);
    unsigned frames = 0;
    if (images) {
        for (const auto& image : *images) frames += (image.fwDataLen + 127) / 128;
    }
    return frames;
}

class DesktopClicksTest : public DesktopViewFixture {
public:
    DesktopClicksTest() : DesktopViewFixture(DesktopHome::Transport::Https) {
        // The simulated watch takes the repository's stand-in download agent.
        desktop_.env.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    }

    // Waits for the window, then for the control to be on screen and take clicks, and clicks it in the
    // middle as a runner does.
    template <class View, class Control>
    ::testing::AssertionResult click(const char* window, Control control) {
        if (!waitForWindow(window)) return ::testing::AssertionFailure() << window << " never came; on screen: "
                                                                          << windowOnScreen().toStdString();
        QWidget* widget = nullptr;
        const bool ready = QTest::qWaitFor(
            [&] {
                const View* view = onScreen<View>();
                widget = view != nullptr ? view->form().*control : nullptr;
                return widget != nullptr && widget->isVisible() && widget->isEnabled() && alert() == nullptr;
            },
            kGenerousMs);
        if (!ready) {
            return ::testing::AssertionFailure() << (widget != nullptr ? widget->objectName().toStdString() : "a control")
                                                 << " never took clicks in " << window;
        }
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        return ::testing::AssertionSuccess();
    }
    // Waits for an alert with this text and clicks its first (default) button.
    ::testing::AssertionResult answerAlert(const std::string& text, int timeoutMs = kGenerousMs) {
        if (!QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, timeoutMs)) {
            return ::testing::AssertionFailure() << "no alert came; waited for \"" << text << "\"";
        }
        if (alert()->accessibleDescription().toStdString() != text) {
            return ::testing::AssertionFailure() << "the alert says \"" << alert()->accessibleDescription().toStdString()
                                                 << "\", not \"" << text << "\"";
        }
        QTest::mouseClick(alert()->buttons().front(), Qt::LeftButton);
        return ::testing::AssertionSuccess();
    }
    bool waitForWindow(const char* window, int timeoutMs = kGenerousMs) {
        return QTest::qWaitFor([&] { return windowOnScreen() == window && shell.currentView()->page()->isVisible(); },
                               timeoutMs);
    }
    // The progress window's message and the sync window's memory use, while they are on screen.
    std::string message() const {
        const auto* progress = onScreen<QtProgressView>();
        return progress != nullptr ? progress->form().msgLable->text().toStdString() : std::string();
    }
    std::string memoryUsage() const {
        const auto* sync = onScreen<QtSyncView>();
        return sync != nullptr ? sync->form().memoryUsageText->text().toStdString() : std::string();
    }
    bool backButtonShown(int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                const auto* progress = onScreen<QtProgressView>();
                return windowOnScreen() == kProgressWindow && progress != nullptr && progress->form().backBtn->isVisible();
            },
            timeoutMs);
    }

    // Starts the program as main() does and signs in by clicks. Nothing is remembered on a first start,
    // so the start-up signs nothing in by itself: the runner types the account and the password and
    // clicks "Sign in".
    void startAndSignIn() {
        app = std::make_unique<StridoRunAppDelegate>(loop, shell);
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
        ASSERT_TRUE(QTest::qWaitFor([&] { return login().accountTextField->isEnabled(); }, kGenerousMs));
        QTest::mouseClick(login().accountTextField, Qt::LeftButton);
        QTest::keyClicks(login().accountTextField, kAccount);
        QTest::mouseClick(login().passWordTextField, Qt::LeftButton);
        QTest::keyClicks(login().passWordTextField, kPassword);
        ASSERT_TRUE(click<QtLoginView>("StridoRunLogingWindowController", &QtLoginView::Controls::loginBtn));
        ASSERT_TRUE(waitForWindow(kSyncWindow)) << "on screen: " << windowOnScreen().toStdString();
        // The memory is read again by the sync window; the bar shows it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return memoryUsage() == "45%"; }, kGenerousMs));
        EXPECT_NE(web.requestsTo("/ultima/aaa/login").back().body.find(kAccount), std::string::npos);
    }
};

TEST_F(DesktopClicksTest, StartSignInAndSyncByClicks) {
    plugWatch();
    startAndSignIn();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::syncBtn));
    ASSERT_TRUE(backButtonShown(kJobMs)) << message();
    EXPECT_EQ(message(), formatText(tr("UploadDoneMsg2"), 2));

    // The service has the whole memory under the signed-in account and inserted the two marked runs.
    const auto upload = web.lastUpload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->status, 200);
    EXPECT_EQ(upload->account, kAccount);
    EXPECT_EQ(upload->dlBinSize, TarnicManager::kMemorySize);
    EXPECT_EQ(upload->insertedRuns, (std::vector<int>{3, 10}));
    ASSERT_FALSE(urls.opened.isEmpty());
    EXPECT_EQ(urls.opened.back().toString().toStdString(), upload->actionUrls.back());
    // The watch was told which runs went up, and is back in its firmware.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->runIndexRecord().has_value() && !watch->inBootLoader(); },
                                kGenerousMs));
    EXPECT_EQ(watch->counters().flashWrites, 1u) << "the run index and nothing else";
    // What was fetched is the watch's memory, byte for byte: the backup the sync keeps is a copy of it.
    const auto backups = std::filesystem::path(app->m_TarnicMgr()->dlBinPath()).parent_path() / "backups";
    ASSERT_TRUE(std::filesystem::is_directory(backups));
    const auto kept = std::filesystem::directory_iterator(backups)->path();
    std::ifstream in(kept, std::ios::binary);
    const Bytes fetched{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(fetched == watch->memoryImage()) << kept;

    ASSERT_TRUE(click<QtProgressView>(kProgressWindow, &QtProgressView::Controls::backBtn));
    EXPECT_TRUE(waitForWindow(kSyncWindow));
}

TEST_F(DesktopClicksTest, FirmwareUpdateByClicksFailsOnceAndTheRetrySucceeds) {
    plugWatch();
    startAndSignIn();
    if (HasFatalFailure()) return;
    // Newer firmware appears after the sign-in, so the preference window's check finds it.
    web.setFirmwareVersion("1.00.30");

    ASSERT_TRUE(click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::updateBtn));
    ASSERT_TRUE(click<QtPreferenceView>(kPreferenceWindow, &QtPreferenceView::Controls::checkFWBtn));
    ASSERT_TRUE(answerAlert(formatText(tr("NewFwVerMsg"), Utf8Text::displayable("1.00.30"))));
    ASSERT_TRUE(waitForWindow(kProgressWindow));

    // At the watch's own line rate the firmware write takes long enough to break into: one echo is
    // flipped a few frames into it.
    watch->setPacing(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->counters().flashWrites > 0; }, kJobMs)) << message();
    watch->corruptEchoAfterFrames(5);
    ASSERT_TRUE(answerAlert(tr("UpdateFail"), kJobMs));
    EXPECT_TRUE(watch->inBootLoader()) << "a broken write leaves the watch in its boot loader";
    const unsigned writesBeforeRetry = watch->counters().flashWrites;

    ASSERT_TRUE(backButtonShown(kJobMs)) << message();
    EXPECT_EQ(message(), tr("UpdateFwDone"));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_GT(watch->counters().flashWrites, writesBeforeRetry) << "the retry wrote the firmware again";

    // Every image of the downloaded file is in the watch's flash.
    const std::string file = web.firmwareFile(WebServiceSimulator::kKindKB42);
    EXPECT_TRUE(flashHoldsFirmware(*watch, Bytes(file.begin(), file.end())));

    ASSERT_TRUE(click<QtProgressView>(kProgressWindow, &QtProgressView::Controls::backBtn));
    EXPECT_TRUE(waitForWindow(kSyncWindow));
}

// The retry pressed at once, against a watch that writes at its line rate and whose boot loader takes a
// moment over the handshake: the first attempt's handshake check, 1.5 s after it, falls due while the
// retry's handshake is still unanswered. The job goes on from one place only: one whole write, one
// completion, no alert left open.
TEST_F(DesktopClicksTest, FirmwareRetryPressedAtOnceWritesOnceAndEndsOnce) {
    plugWatch();
    watch->setHandshakeAnswerDelay(std::chrono::milliseconds(40));
    startAndSignIn();
    if (HasFatalFailure()) return;
    web.setFirmwareVersion("1.00.30");
    const std::string file = web.firmwareFile(WebServiceSimulator::kKindKB42);
    LogCapture log;

    watch->corruptEchoAfterFirmwareFrames(5);
    ASSERT_TRUE(click<QtSyncView>(kSyncWindow, &QtSyncView::Controls::updateBtn));
    ASSERT_TRUE(click<QtPreferenceView>(kPreferenceWindow, &QtPreferenceView::Controls::checkFWBtn));
    ASSERT_TRUE(answerAlert(formatText(tr("NewFwVerMsg"), Utf8Text::displayable("1.00.30"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->counters().flashWrites > 0; }, kJobMs)) << message();
    watch->setPacing(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, kJobMs)) << message();
    const unsigned writesAtFailure = watch->counters().flashWrites;
    EXPECT_EQ(writesAtFailure, 6u);
    ASSERT_TRUE(answerAlert(tr("UpdateFail")));

    ASSERT_TRUE(backButtonShown(kJobMs)) << message();
    // Anything of the first attempt still pending would have run by now.
    QTest::qWait(4000);
    EXPECT_EQ(message(), tr("UpdateFwDone"));
    EXPECT_EQ(alert(), nullptr) << "an alert was left open";
    EXPECT_EQ(log.count("===== Update Watch FW Complete !!! ====="), 1);
    EXPECT_EQ(watch->counters().flashWrites, writesAtFailure + framesOf(file)) << "not one whole write after the failure";
    EXPECT_TRUE(flashHoldsFirmware(*watch, Bytes(file.begin(), file.end())));
}

}  // namespace
}  // namespace strido::test
