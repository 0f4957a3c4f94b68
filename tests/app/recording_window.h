#pragma once

#include "app/window_host.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strido::test {

// What a window last showed of what every window has, and its alerts in the order asked. The host
// keeps it after the window is gone.
struct RecordedWindow {
    struct ShownAlert {
        Alert alert;
        AlertHandler handler;
    };

    virtual ~RecordedWindow() = default;

    // The informative texts of every alert shown so far.
    std::vector<std::string> alertTexts() const;
    // Presses a button (0 first, 1 second) of the oldest alert still open, as a user would.
    void press(std::size_t button);
    std::size_t openAlerts() const { return alerts.size() - answered; }

    std::string background;
    HyperlinkText activityLink;
    std::vector<ShownAlert> alerts;
    std::size_t answered = 0;
    std::vector<std::string> openedUrls;
    int showCount = 0;
};

struct RecordedLogin : RecordedWindow {
    std::map<LoginView::Button, ButtonImages> buttons;
    std::string account;
    std::string password;
    std::string accountPlaceholder;
    std::string passwordPlaceholder;
    std::string serverImage;
    HyperlinkText registerLink;
    HyperlinkText forgetPasswordLink;
    // Nothing until a sign-in first shows its panel or takes it away.
    std::optional<bool> signingIn;
};

struct RecordedSync : RecordedWindow {
    std::map<SyncView::Button, ButtonImages> buttons;
    bool deleteEnabled = false;
    std::string memoryCaption;
    std::string usageText;
    bool usageTextHidden = false;
    // The bar's width and colour.
    std::pair<double, CalibratedColor> usageBar;
    bool usageBarHidden = false;
    std::string notice;
    bool noticeHidden = false;
    HyperlinkText backupsLink;
    bool erasing = false;
};

struct RecordedProgress : RecordedWindow {
    ButtonImages backImages;
    std::string message;
    bool messageHidden = false;
    // Nothing until the window first shows or hides the way back.
    std::optional<bool> backHidden;
    bool barHidden = false;
    // The bar's maximum and value.
    std::pair<double, double> progress;
};

struct RecordedPreference : RecordedWindow {
    std::map<PreferenceView::Button, ButtonImages> buttons;
};

// Hands out recording views and keeps the hand-overs and termination requests. The host owns every
// recording, so what a window showed can still be read after the window is gone.
class RecordingHost : public WindowHost {
public:
    std::unique_ptr<LoginView> loadLoginWindow(StridoRunLogingWindowController& controller) override;
    std::unique_ptr<SyncView> loadSyncWindow(StridoRunSyncWindowController& controller) override;
    std::unique_ptr<ProgressView> loadProgressWindow(StridoRunUploadWindowController& controller) override;
    std::unique_ptr<PreferenceView> loadPreferenceWindow(StridoRunPreferenceWindowController& controller) override;
    bool handOverReached(const WindowRequest& next) override {
        handOvers.push_back(next);
        return true;
    }
    void terminate() override { ++terminations; }
    // Steps run at once unless a test holds the first paint back (paintedAtOnce false) until paint().
    void afterFirstPaint(std::function<void()> step) override {
        if (paintedAtOnce) {
            step();
            return;
        }
        waitingForPaint_.push_back(std::move(step));
    }
    void paint() {
        paintedAtOnce = true;
        const auto steps = std::move(waitingForPaint_);
        waitingForPaint_.clear();
        for (const auto& step : steps) step();
    }

    // The recording of the last window made of each kind.
    RecordedLogin* loginView = nullptr;
    RecordedSync* syncView = nullptr;
    RecordedProgress* progressView = nullptr;
    RecordedPreference* preferenceView = nullptr;
    std::vector<WindowRequest> handOvers;
    int terminations = 0;
    bool paintedAtOnce = true;

private:
    template <class Record>
    Record& record(Record*& kind);

    std::vector<std::unique_ptr<RecordedWindow>> records_;
    std::vector<std::function<void()>> waitingForPaint_;
};

}  // namespace strido::test
