// The sync, progress and preference windows' Qt views over their real controllers: what a controller
// asks of its window lands on the control the window's description has for it.
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "desktop_view_fixture.h"
#include "ui/progress_spinner.h"
#include "ui/qt_preference_view.h"
#include "ui/qt_progress_view.h"
#include "ui/qt_sync_view.h"
#include "ui/word_images.h"

#include <QTest>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace strido::test {
namespace {

// Each open builds a new StridoRunAppDelegate over the fixture's loop and shell and replaces any
// earlier one, so a test can open several windows in turn.
class WindowViewsTest : public DesktopViewFixture {
public:
    // Opens the window as a hand-over does and returns its view once it is on screen.
    template <class View>
    View* open(const WindowRequest& request) {
        app = std::make_unique<StridoRunAppDelegate>(loop, shell);
        app->createServices();
        app->handOver(request);
        // Returns nullptr when no view of that type reaches the screen within kGenerousMs, so
        // callers ASSERT on it before use.
        return QTest::qWaitFor([&] { return onScreen<View>() != nullptr; }, kGenerousMs) ? onScreen<View>() : nullptr;
    }
};

// The words of the English picture each button was asked to show; every picture has words of its own,
// so a picture on the wrong button shows as the wrong words.
TEST_F(WindowViewsTest, EachButtonShowsThePictureItsControllerAskedFor) {
    // seen is shared across both windows, so a sync button and a preference button with the same
    // words also fail.
    std::set<std::string> seen;
    const auto check = [&](const std::vector<std::pair<const CustomButton*, std::string>>& rows) {
        for (const auto& [button, picture] : rows) {
            SCOPED_TRACE(picture);
            const std::string words = WordImages::shared().words(picture).toStdString();
            ASSERT_FALSE(words.empty());
            // en_P_back is the only picture left out of the uniqueness check; every other
            // picture's words must be new.
            if (picture != "en_P_back") {
                EXPECT_TRUE(seen.insert(words).second) << "two pictures with the same words";
            }
            // The accessible name carries the picture's words, and that is how the test reads
            // which picture a button got.
            EXPECT_EQ(button->accessibleName().toStdString(), words);
        }
    };
    const auto* sync = open<QtSyncView>({kSyncWindowNib});
    ASSERT_NE(sync, nullptr);
    check({{sync->form().syncBtn, "en_P_import-data"},
           {sync->form().deleteBtn, "en_P_Delete"},
           {sync->form().updateBtn, "en_P_preference"},
           {sync->form().logoutBtn, "en_P_Logout"}});
    const auto* preference = open<QtPreferenceView>({kPreferenceWindowNib});
    ASSERT_NE(preference, nullptr);
    check({{preference->form().checkToolBtn, "en_P_New-Version"},
           {preference->form().checkFWBtn, "en_P_Updata-Product"},
           {preference->form().backBtn, "en_P_back"}});
}

TEST_F(WindowViewsTest, TheSyncWindowWaitsOnItsOwnControlsWhileTheWatchErases) {
    auto* sync = open<QtSyncView>({kSyncWindowNib});
    ASSERT_NE(sync, nullptr);
    const auto& f = sync->form();
    // deleteBtn starts disabled and is enabled by hand, so the later check shows that
    // setErasing(false) brings back the state from before erasing.
    EXPECT_FALSE(f.deleteBtn->isEnabled()) << "no memory reading is shown without a watch";
    sync->setDeleteEnabled(true);
    EXPECT_TRUE(f.deleteBtn->isEnabled());

    // setErasing(true) must show and animate waitIndicator and disable both syncBtn and deleteBtn;
    // setErasing(false) must hide the indicator and enable both again.
    sync->setErasing(true);
    EXPECT_TRUE(f.waitIndicator->isVisible());
    EXPECT_TRUE(f.waitIndicator->isAnimating());
    for (const QWidget* control : {static_cast<QWidget*>(f.syncBtn), static_cast<QWidget*>(f.deleteBtn)}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    sync->setErasing(false);
    EXPECT_FALSE(f.waitIndicator->isVisible());
    EXPECT_TRUE(f.syncBtn->isEnabled());
    EXPECT_TRUE(f.deleteBtn->isEnabled());

    sync->setUsageText("45%");
    sync->setNotice("Plugged in");
    sync->setNoticeHidden(false);
    EXPECT_EQ(f.memoryUsageText->text(), "45%");
    EXPECT_EQ(f.watchNotice->text(), "Plugged in");
    EXPECT_TRUE(f.watchNotice->isVisible());
    // The first argument becomes the colour well's width in pixels: 111.0 gives 111.
    sync->setUsageBar(111.0, StridoRunSyncWindowController::memoryUsageColor(50));
    EXPECT_EQ(f.memoryUsageColorWell->width(), 111);
}

TEST_F(WindowViewsTest, TheProgressWindowShowsItsMessageBarAndWayBack) {
    // Opened in sync mode, the window starts as a job under way, with backBtn and progressBar
    // hidden.
    auto* progress = open<QtProgressView>({kProgressWindowNib, TarnicWatchModeSync});
    ASSERT_NE(progress, nullptr);
    const auto& f = progress->form();
    EXPECT_FALSE(f.backBtn->isVisible()) << "a job under way has no way back";
    EXPECT_FALSE(f.progressBar->isVisible());

    progress->setMessage("Reading");
    progress->setMessageHidden(false);
    progress->setBarHidden(false);
    // setProgress(4.0, 1.0) puts the bar at a quarter of its range: value times 4 equals the
    // maximum, whatever maximum the bar uses.
    progress->setProgress(4.0, 1.0);
    EXPECT_EQ(f.msgLable->text(), "Reading");
    EXPECT_TRUE(f.msgLable->isVisible());
    EXPECT_TRUE(f.progressBar->isVisible());
    EXPECT_EQ(f.progressBar->value() * 4, f.progressBar->maximum());

    // Hiding the bar and showing the way back are separate calls, and each must change only its
    // own control.
    progress->setBarHidden(true);
    progress->setBackHidden(false);
    EXPECT_FALSE(f.progressBar->isVisible());
    EXPECT_TRUE(f.backBtn->isVisible());
}

}  // namespace
}  // namespace strido::test
