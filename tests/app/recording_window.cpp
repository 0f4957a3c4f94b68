/*
 * Gives every window the application loads a view that writes each call into a record the host
 * owns, so a test can read what a window showed after the window is gone. The Recording template
 * covers the calls all windows share, and each subclass adds its own kind's setters. The login
 * view's getters read back from the record, so text a test writes there is what the controller
 * reads from its fields. Alerts are queued with their handlers and answered one by one, oldest
 * first, through press.
 */
#include "recording_window.h"

#include <stdexcept>

namespace strido::test {

// Lists answered alerts as well as open ones, in the order they were shown.
std::vector<std::string> RecordedWindow::alertTexts() const {
    std::vector<std::string> shown;
    for (const auto& a : alerts) shown.push_back(a.alert.informativeText);
    return shown;
}

// The counter moves on before the handler runs, so an alert the handler shows is queued after this
// one and a later press reaches it.
void RecordedWindow::press(std::size_t button) {
    if (answered >= alerts.size()) throw std::logic_error("no alert is open");
    ShownAlert& open = alerts[answered++];
    if (button >= open.alert.buttons.size()) throw std::logic_error("the alert has no such button");
    // The index is turned into a return code counted from NSAlertFirstButtonReturn, so button 1
    // reports NSAlertFirstButtonReturn + 1; an alert with no handler is only marked answered.
    if (open.handler) open.handler(NSAlertFirstButtonReturn + static_cast<int>(button));
}

namespace {

// What a controller holds: writes everything down in a recording the host keeps.
template <class View, class Record>
class Recording : public View {
public:
    // Keeps a reference only; the record lives on in the host's records_ after this view is
    // destroyed.
    explicit Recording(Record& to) : to_(to) {}

    void setBackground(const std::string& imageName) override { to_.background = imageName; }
    void setActivityLink(const HyperlinkText& link) override { to_.activityLink = link; }
    // The handler is stored, not called; it runs only when a test presses one of the alert's
    // buttons.
    void showAlert(const Alert& alert, AlertHandler handler) override { to_.alerts.push_back({alert, std::move(handler)}); }
    void openUrl(const std::string& url) override { to_.openedUrls.push_back(url); }
    void showWindow() override { ++to_.showCount; }

protected:
    Record& to_;
};

class RecordingLogin : public Recording<LoginView, RecordedLogin> {
public:
    using Recording::Recording;
    void setButtonImages(Button button, const ButtonImages& images) override { to_.buttons[button] = images; }
    void setAccount(const std::string& account) override { to_.account = account; }
    void setPassword(const std::string& password) override { to_.password = password; }
    // Returns whatever was last set or typed into the record, so the controller reads a test's
    // typed credentials here.
    std::string account() const override { return to_.account; }
    std::string password() const override { return to_.password; }
    void setPlaceholders(const std::string& account, const std::string& password) override {
        to_.accountPlaceholder = account;
        to_.passwordPlaceholder = password;
    }
    void setServerImage(const std::string& imageName) override { to_.serverImage = imageName; }
    void setRegisterLink(const HyperlinkText& link) override { to_.registerLink = link; }
    void setForgetPasswordLink(const HyperlinkText& link) override { to_.forgetPasswordLink = link; }
    void setSigningIn(bool signingIn) override { to_.signingIn = signingIn; }
};

class RecordingSync : public Recording<SyncView, RecordedSync> {
public:
    using Recording::Recording;
    void setButtonImages(Button button, const ButtonImages& images) override { to_.buttons[button] = images; }
    void setDeleteEnabled(bool enabled) override { to_.deleteEnabled = enabled; }
    void setMemoryCaption(const std::string& imageName) override { to_.memoryCaption = imageName; }
    void setUsageText(const std::string& text) override { to_.usageText = text; }
    void setUsageTextHidden(bool hidden) override { to_.usageTextHidden = hidden; }
    // Width first, then colour, matching the pair in RecordedSync.
    void setUsageBar(double width, const CalibratedColor& color) override { to_.usageBar = {width, color}; }
    void setUsageBarHidden(bool hidden) override { to_.usageBarHidden = hidden; }
    void setNotice(const std::string& text) override { to_.notice = text; }
    void setNoticeHidden(bool hidden) override { to_.noticeHidden = hidden; }
    void setBackupsLink(const HyperlinkText& link) override { to_.backupsLink = link; }
    void setErasing(bool erasing) override { to_.erasing = erasing; }
};

class RecordingProgress : public Recording<ProgressView, RecordedProgress> {
public:
    using Recording::Recording;
    void setBackButtonImages(const ButtonImages& images) override { to_.backImages = images; }
    void setMessage(const std::string& text) override { to_.message = text; }
    void setMessageHidden(bool hidden) override { to_.messageHidden = hidden; }
    void setBackHidden(bool hidden) override { to_.backHidden = hidden; }
    void setBarHidden(bool hidden) override { to_.barHidden = hidden; }
    // Maximum first, then value.
    void setProgress(double maxValue, double value) override { to_.progress = {maxValue, value}; }
};

class RecordingPreference : public Recording<PreferenceView, RecordedPreference> {
public:
    using Recording::Recording;
    void setButtonImages(Button button, const ButtonImages& images) override { to_.buttons[button] = images; }
};

}  // namespace

template <class Record>
Record& RecordingHost::record(Record*& kind) {
    // Each load makes a new record and points the host's pointer for that kind at it; earlier
    // records stay in records_, so pointers a test took before remain valid.
    auto made = std::make_unique<Record>();
    kind = made.get();
    records_.push_back(std::move(made));
    return *kind;
}

// The controller is not used; the view only needs the record it writes into.
std::unique_ptr<LoginView> RecordingHost::loadLoginWindow(StridoRunLogingWindowController&) {
    return std::make_unique<RecordingLogin>(record(loginView));
}
std::unique_ptr<SyncView> RecordingHost::loadSyncWindow(StridoRunSyncWindowController&) {
    return std::make_unique<RecordingSync>(record(syncView));
}
std::unique_ptr<ProgressView> RecordingHost::loadProgressWindow(StridoRunUploadWindowController&) {
    return std::make_unique<RecordingProgress>(record(progressView));
}
std::unique_ptr<PreferenceView> RecordingHost::loadPreferenceWindow(StridoRunPreferenceWindowController&) {
    return std::make_unique<RecordingPreference>(record(preferenceView));
}

}  // namespace strido::test
