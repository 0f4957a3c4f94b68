#pragma once

#include "app/window_host.h"
#include "app/window_view.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace strido::test {

// Keeps what the controller last asked its window to show, and the alerts in the order asked.
class RecordingView : public WindowView {
public:
    struct ShownAlert {
        Alert alert;
        AlertHandler handler;
    };

    void setText(const std::string& outlet, const std::string& text) override { texts[outlet] = text; }
    std::string text(const std::string& outlet) const override;
    void setPlaceholder(const std::string& outlet, const std::string& text) override { placeholders[outlet] = text; }
    void setHidden(const std::string& outlet, bool hidden) override { this->hidden[outlet] = hidden; }
    void setEnabled(const std::string& outlet, bool enabled) override { this->enabled[outlet] = enabled; }
    void setImage(const std::string& outlet, const std::string& imageName) override { images[outlet] = imageName; }
    void setButtonImages(const std::string& outlet, const std::string& normalImage,
                         const std::string& highlightImage) override {
        images[outlet] = normalImage;
        highlightImages[outlet] = highlightImage;
    }
    void setHyperlink(const std::string& outlet, const HyperlinkText& link) override { links[outlet] = link; }
    void setProgress(const std::string& outlet, double maxValue, double value) override {
        progress[outlet] = {maxValue, value};
    }
    void setColorWell(const std::string& outlet, double width, const CalibratedColor& color) override {
        colorWells[outlet] = {width, color};
    }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouseEvents = ignores; }
    void startSpinner(const std::string& outlet) override { spinning[outlet] = true; }
    void stopSpinner(const std::string& outlet) override { spinning[outlet] = false; }
    void beginSheet(const std::string& panel) override { sheets[panel] = true; }
    void endSheet(const std::string& panel) override { sheets[panel] = false; }
    void showAlert(const Alert& alert, AlertHandler handler) override { alerts.push_back({alert, std::move(handler)}); }
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    void showWindow() override { ++showCount; }

    // The informative texts of every alert shown so far.
    std::vector<std::string> alertTexts() const;
    // Presses a button (0 first, 1 second) of the oldest alert still open, as a user would.
    void press(std::size_t button);
    std::size_t openAlerts() const { return alerts.size() - answered; }

    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> placeholders;
    std::map<std::string, bool> hidden;
    std::map<std::string, bool> enabled;
    std::map<std::string, std::pair<double, CalibratedColor>> colorWells;
    bool ignoresMouseEvents = false;
    std::map<std::string, std::string> images;
    std::map<std::string, std::string> highlightImages;
    std::map<std::string, HyperlinkText> links;
    std::map<std::string, std::pair<double, double>> progress;
    std::map<std::string, bool> spinning;
    std::map<std::string, bool> sheets;
    std::vector<ShownAlert> alerts;
    std::size_t answered = 0;
    std::vector<std::string> openedUrls;
    int showCount = 0;
};

// Hands out recording views and keeps the hand-overs and termination requests. The host owns every
// recording, so what a window showed can still be read after the window is gone.
class RecordingHost : public WindowHost {
public:
    std::unique_ptr<WindowView> loadLoginWindow(StridoRunLogingWindowController& controller) override;
    std::unique_ptr<WindowView> loadSyncWindow(StridoRunSyncWindowController& controller) override;
    std::unique_ptr<WindowView> loadProgressWindow(StridoRunUploadWindowController& controller) override;
    std::unique_ptr<WindowView> loadPreferenceWindow(StridoRunPreferenceWindowController& controller) override;
    bool handOverReached(const WindowRequest& next) override {
        handOvers.push_back(next);
        return true;
    }
    void terminate() override { ++terminations; }

    // The view of the window made last, which is the one on screen after a hand-over, and the last one
    // made of each kind.
    RecordingView* lastView = nullptr;
    RecordingView* loginView = nullptr;
    RecordingView* syncView = nullptr;
    RecordingView* progressView = nullptr;
    RecordingView* preferenceView = nullptr;
    std::vector<std::unique_ptr<RecordingView>> views;
    std::vector<WindowRequest> handOvers;
    int terminations = 0;

private:
    std::unique_ptr<WindowView> makeView(RecordingView*& kind);
};

}  // namespace strido::test
