#include "app/window_controller.h"

#include "app/server_links.h"
#include "app/strido_run_app_delegate.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "settings/strido_run_setting_mgr.h"

namespace strido {
namespace {

constexpr const char* kToStridoText = "To Strido Run!";

}  // namespace

WindowController::WindowController(StridoRunAppDelegate& app) : app_(app), steps_(app.mainLoop(), lifeWatch()) {}

void WindowController::showWindow() {
    if (!loaded_) {
        loaded_ = true;
        windowDidLoad();
    }
    view_->showWindow();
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
    case TarnicDeviceKB42: view_->setImage("bg", stem + "_B"); break;
    case TarnicDeviceKA31: view_->setImage("bg", stem + "_W"); break;
    default: break;
    }
}

void WindowController::showToStridoLink() {
    app_.setHyperlinkWithTextField(*view_, "toStridoLabel", kToStridoText,
                                   serverLinks(settingMgr_->isChinaVerServer()).activitySite);
}

}  // namespace strido
