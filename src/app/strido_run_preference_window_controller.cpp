#include "app/strido_run_preference_window_controller.h"

#include "app/strido_run_app_delegate.h"
#include "app/window_alerts.h"
#include "app/window_request.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_action.h"
#include "web/tarnic_web_manager.h"

namespace strido {
namespace {

// Outlives the window: a check that gave up in one preference window starts afresh in the next.
int gQueryRetries = 0;

std::string tr(const std::string& key) { return TarnicLanguage::get(key); }

}  // namespace

int StridoRunPreferenceWindowController::queryRetryCount() { return gQueryRetries; }

StridoRunPreferenceWindowController::StridoRunPreferenceWindowController(StridoRunAppDelegate& app,
                                                                         const std::string& windowNibName)
    : WindowController(app) {
    Log::line("Loading window " + windowNibName);
    view_ = app_.windowHost().loadPreferenceWindow(*this);
}

// Its window goes with it: nothing may call back into a half-destroyed controller meanwhile.
StridoRunPreferenceWindowController::~StridoRunPreferenceWindowController() { endLife(); }

void StridoRunPreferenceWindowController::windowDidLoad() {
    takeServices();
    view_->setButtonImages("checkToolBtn", imageName("%@_P_New-Version"), imageName("%@_P_New-Version-on"));
    view_->setButtonImages("checkFWBtn", imageName("%@_P_Updata-Product"), imageName("%@_P_Updata-Product-on"));
    view_->setButtonImages("backBtn", imageName("%@_P_back"), imageName("%@_P_back-on"));
    watchDevMgr_->setTarnicDelegate(this);
    watchWebMgr_->setDelegate(this);
    bSyncTimeDone_ = false;
    setBackgroundByWatchKind();
    updateViewIntAndChinaServer();
}

void StridoRunPreferenceWindowController::updateViewIntAndChinaServer() { showToStridoLink(); }

void StridoRunPreferenceWindowController::setBackgroundByWatchKind() { showWatchKindBackground("Preference"); }

// ---- tool check --------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::endCheck(CheckEnd::Kind kind, int action, int code) {
    checkEnd_ = CheckEnd{kind, action, code};
}

void StridoRunPreferenceWindowController::checkToolVersion() {
    checkEnd_ = CheckEnd{};
    watchWebMgr_->checkMacToolVersion();
}

void StridoRunPreferenceWindowController::alertDidEnd(int returnCode) {
    if (returnCode != NSAlertFirstButtonReturn) return;
    const std::string changelog = watchWebMgr_->tarnicNewToolInfo().changelogUrl;
    app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadTool});
    // The progress window holds the services now; this window's view is still there to open a page.
    openWebAddress(changelog);
}

// ---- firmware check ----------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::updateFW() {
    checkEnd_ = CheckEnd{};
    if (!app_.m_TarnicMgr()->openPort()) {
        showPortFailMsg();
        return;
    }
    if (settingMgr_->directUpdateFW()) {
        updateFWWindow();
        return;
    }
    bQueryDeviceDone_ = false;
    watchDevMgr_->queryDeviceInfo();
    steps_.after(kFirstQueryCheck, [this] { queryDeviceInfo(); });
}

void StridoRunPreferenceWindowController::queryDeviceInfo() {
    if (bQueryDeviceDone_) {
        gQueryRetries = 0;
        return;
    }
    if (++gQueryRetries == 2) {
        // Two queries unanswered: a watch in its boot loader still answers the clock probe.
        gQueryRetries = 0;
        watchDevMgr_->syncTime();
        steps_.after(kProbeCheck, [this] { checkSyncTime(); });
        return;
    }
    watchDevMgr_->queryDeviceInfo();
    steps_.after(kSecondQueryCheck, [this] { queryDeviceInfo(); });
}

void StridoRunPreferenceWindowController::checkSyncTime() {
    if (!bSyncTimeDone_) showPortFailMsg();
}

void StridoRunPreferenceWindowController::checkFWAlertDidEnd(int returnCode) {
    if (returnCode == NSAlertFirstButtonReturn) updateFWWindow();
}

void StridoRunPreferenceWindowController::updateFWWindow() {
    const std::string changelog = watchWebMgr_->tarnicNewFWInfo().changelogUrl;
    app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeUpdateFW});
    if (!changelog.empty()) openWebAddress(changelog);
}

// ---- results -----------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::actionResultOfTarnicDevice(int action, int status) {
    if (status != TarnicStatusOK) return;
    if (action == TarnicActionQueryInfo) {
        if (bQueryDeviceDone2_) {
            // A re-plugged watch: only the background follows it.
            bQueryDeviceDone2_ = false;
            setBackgroundByWatchKind();
            return;
        }
        bQueryDeviceDone_ = true;
        const auto& info = watchDevMgr_->tarnicDeviceInfo();
        watchWebMgr_->checkFirmwareVersion(info.eDeviceName, info.timeZone, info.fwVerion, info.bootLoaderVersion);
    } else if (action == TarnicActionSyncTime) {
        bSyncTimeDone_ = true;
        app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadFW});
    }
}

void StridoRunPreferenceWindowController::actionResultOfTarnicWeb(int action, int errorCode) {
    switch (action) {
    case TarnicWebToolCheckDone:
    case TarnicWebFWCheckDone: endCheck(CheckEnd::Answered, action, errorCode); break;
    case TarnicWebConnectFail:
    case TarnicWebTimeOut:
    case TarnicWebToolCheckFail:
    case TarnicWebFWCheckFail: endCheck(CheckEnd::WebFailed, action, errorCode); break;
    default: break;
    }
    switch (action) {
    case TarnicWebToolCheckDone: {
        const auto& tool = watchWebMgr_->tarnicNewToolInfo();
        if (!tool.downloadUrl.empty()) {
            const std::string version = Utf8Text::displayableVersion(tool.version);
            view_->showAlert(window_alerts::withOkCancel("NewVerTitle", formatText(tr("NewVerMsg"), version)),
                             steps_.guarded([this](int returnCode) { alertDidEnd(returnCode); }));
        } else {
            view_->showAlert(
                window_alerts::withOk("EmptyTitle", formatText(tr("LastVersion"), settingMgr_->toolVersion())),
                nullptr);
        }
        break;
    }
    case TarnicWebFWCheckDone: {
        const auto& firmware = watchWebMgr_->tarnicNewFWInfo();
        if (firmware.bNeedUpgrade) {
            const std::string version = Utf8Text::displayableVersion(firmware.fwNewVerion);
            view_->showAlert(window_alerts::withOkCancel("NewFwVerTitle", formatText(tr("NewFwVerMsg"), version)),
                steps_.guarded([this](int returnCode) { checkFWAlertDidEnd(returnCode); }));
        } else {
            view_->showAlert(window_alerts::withOk("EmptyTitle", tr("FWLastVersion")), nullptr);
        }
        break;
    }
    case TarnicWebConnectFail: view_->showAlert(window_alerts::warning(serverFailKey()), nullptr); break;
    case TarnicWebTimeOut: view_->showAlert(window_alerts::warning("ServerTimeOut"), nullptr); break;
    default: break;
    }
}

// ---- the watch re-plugged ----------------------------------------------------------------------------

void StridoRunPreferenceWindowController::deviceConnectState(const std::string&, bool) {
    if (watchDevMgr_->connectDeviceNum() == 1 && watchDevMgr_->openPort()) {
        steps_.after(kReplugDelay, [this] { doQueryDeviceInfo(); });
    }
}

void StridoRunPreferenceWindowController::doQueryDeviceInfo() {
    watchDevMgr_->queryDeviceInfo();
    bQueryDeviceDone2_ = true;
}

// ---- leaving -----------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::backBtnFun() { app_.handOver(WindowRequest{kSyncWindowNib}); }

void StridoRunPreferenceWindowController::closeBtnFun() { app_.terminate(); }

void StridoRunPreferenceWindowController::showPortFailMsg() {
    endCheck(CheckEnd::NoWatch, TarnicActionQueryInfo, TarnicStatusFail);
    view_->showAlert(window_alerts::warning("CantFindDevice"), nullptr);
}

}  // namespace strido
