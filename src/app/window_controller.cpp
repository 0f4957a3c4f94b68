/*
 * Gives the window controllers their shared behaviour: one-time setup on first showing, the
 * application's managers, picture names in the current language, the activity-site link, failure
 * texts and guarded alerts. The manager pointers start out null, so takeServices must run before
 * the helpers that use them. serverFailText and portProblem check for null; imageName,
 * showWatchKindBackground and showToStridoLink do not.
 */
#include "app/window_controller.h"

#include "app/hyperlink_text.h"
#include "app/port_problem.h"
#include "app/server_links.h"
#include "app/strido_run_app_delegate.h"
#include "app/window_host.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "http/http_request.h"
#include "http/http_url.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

namespace strido {
namespace {

constexpr const char* kToStridoText = "To Strido Run!";

}  // namespace

WindowController::WindowController(StridoRunAppDelegate& app) : app_(app), steps_(app.mainLoop(), lifeWatch()) {}

void WindowController::showWindow() {
    // loaded_ is set before windowDidLoad, so a showWindow call made during the setup does not run
    // the setup a second time.
    if (!loaded_) {
        loaded_ = true;
        windowDidLoad();
    }
    window().showWindow();
}

void WindowController::takeServices() {
    watchDevMgr_ = app_.m_TarnicMgr();
    watchWebMgr_ = app_.m_TarnicWebMgr();
    settingMgr_ = app_.m_TarnicSettingMgr();
}

std::string WindowController::imageName(const std::string& pattern) const {
    return formatText(pattern, settingMgr_->currentAppLang());
}

void WindowController::showWatchKindBackground(const std::string& stem) {
    switch (watchDevMgr_->tarnicDeviceInfo().eDeviceName) {
    case TarnicDeviceKB42: window().setBackground(stem + "_B"); break;
    case TarnicDeviceKA31: window().setBackground(stem + "_W"); break;
    default: break;
    }
}

void WindowController::showToStridoLink() {
    const ServerLinks links = serverLinks(settingMgr_->isChinaVerServer());
    window().setActivityLink(hyperlinkFromString(kToStridoText, links.activitySite));
}

std::string WindowController::serverFailText() const {
    // The order of the checks sets the priority: a library problem comes before a refused
    // plain-http address, and that comes before a clock problem. Without a web manager the general
    // text is used.
    if (watchWebMgr_ == nullptr) return TarnicLanguage::get("ServerFail");
    if (!watchWebMgr_->networkLibraryProblem().empty()) {
        return formatText(TarnicLanguage::get("NetworkLibraryUnusable"), HTTPRequest::networkLibraryPackage());
    }
    if (!watchWebMgr_->plainHTTPRefusal().empty()) return TarnicLanguage::get("PlainHttpRefused");
    return TarnicLanguage::get(watchWebMgr_->clockProblem().empty() ? "ServerFail" : "ClockWrong");
}

std::string WindowController::portProblem() const {
    // Empty when there is no device manager, when the port opened, or when no open error was
    // recorded (0).
    if (watchDevMgr_ == nullptr || watchDevMgr_->hasOpenedPort() || watchDevMgr_->portOpenError() == 0) return {};
    const auto port = watchDevMgr_->serialPort();
    // Also empty when the manager has no serial port whose path could be named.
    return port ? portProblemText(watchDevMgr_->portOpenError(), port->path()) : std::string{};
}

void WindowController::ask(const Alert& alert, AlertQuestion question, AnswerHandler answered) {
    // The answer is wrapped by steps_, so it is dropped if the controller is gone before the user
    // answers.
    app_.windowHost().alertPolicy().ask(window(), alert, question, steps_.guardedAnswer(std::move(answered)));
}

void WindowController::openWebAddress(const std::string& url) const {
    if (url.empty()) return;
    // A file, a program's own scheme or a script handed to the desktop's opener could do far more than
    // show a page.
    if (!HTTPURL::parse(url)) {
        Log::line("Not opening \"" + Utf8Text::printable(url) + "\": only http and https addresses are opened");
        return;
    }
    window().openUrl(url);
}

}  // namespace strido
