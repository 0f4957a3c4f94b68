#include "recording_window.h"

#include <stdexcept>

namespace strido::test {

std::string RecordingView::text(const std::string& outlet) const {
    const auto found = texts.find(outlet);
    return found == texts.end() ? std::string() : found->second;
}

std::vector<std::string> RecordingView::alertTexts() const {
    std::vector<std::string> shown;
    for (const auto& a : alerts) shown.push_back(a.alert.informativeText);
    return shown;
}

void RecordingView::press(std::size_t button) {
    if (answered >= alerts.size()) throw std::logic_error("no alert is open");
    ShownAlert& open = alerts[answered++];
    if (button >= open.alert.buttons.size()) throw std::logic_error("the alert has no such button");
    if (open.handler) open.handler(NSAlertFirstButtonReturn + static_cast<int>(button));
}

namespace {

// What a controller holds: passes everything on to a recording the host keeps.
class ForwardingView : public WindowView {
public:
    explicit ForwardingView(RecordingView& to) : to_(to) {}
    void setText(const std::string& o, const std::string& t) override { to_.setText(o, t); }
    std::string text(const std::string& o) const override { return to_.text(o); }
    void setPlaceholder(const std::string& o, const std::string& t) override { to_.setPlaceholder(o, t); }
    void setHidden(const std::string& o, bool h) override { to_.setHidden(o, h); }
    void setEnabled(const std::string& o, bool e) override { to_.setEnabled(o, e); }
    void setImage(const std::string& o, const std::string& i) override { to_.setImage(o, i); }
    void setButtonImages(const std::string& o, const std::string& n, const std::string& h) override {
        to_.setButtonImages(o, n, h);
    }
    void setHyperlink(const std::string& o, const HyperlinkText& l) override { to_.setHyperlink(o, l); }
    void setProgress(const std::string& o, double m, double v) override { to_.setProgress(o, m, v); }
    void setColorWell(const std::string& o, double w, const CalibratedColor& c) override { to_.setColorWell(o, w, c); }
    void setIgnoresMouseEvents(bool i) override { to_.setIgnoresMouseEvents(i); }
    void startSpinner(const std::string& o) override { to_.startSpinner(o); }
    void stopSpinner(const std::string& o) override { to_.stopSpinner(o); }
    void beginSheet(const std::string& p) override { to_.beginSheet(p); }
    void endSheet(const std::string& p) override { to_.endSheet(p); }
    void showAlert(const Alert& a, AlertHandler h) override { to_.showAlert(a, std::move(h)); }
    void openUrl(const std::string& u) override { to_.openUrl(u); }
    void showWindow() override { to_.showWindow(); }

private:
    RecordingView& to_;
};

}  // namespace

std::unique_ptr<WindowView> RecordingHost::makeView(RecordingView*& kind) {
    views.push_back(std::make_unique<RecordingView>());
    lastView = kind = views.back().get();
    return std::make_unique<ForwardingView>(*lastView);
}

std::unique_ptr<WindowView> RecordingHost::loadLoginWindow(StridoRunLogingWindowController&) {
    return makeView(loginView);
}
std::unique_ptr<WindowView> RecordingHost::loadSyncWindow(StridoRunSyncWindowController&) { return makeView(syncView); }
std::unique_ptr<WindowView> RecordingHost::loadProgressWindow(StridoRunUploadWindowController&) {
    return makeView(progressView);
}
std::unique_ptr<WindowView> RecordingHost::loadPreferenceWindow(StridoRunPreferenceWindowController&) {
    return makeView(preferenceView);
}

}  // namespace strido::test
