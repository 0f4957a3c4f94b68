/*
 * Runs this program's update check and the watch firmware check on demand, and leads into either
 * update in the progress window. A tool check asks the web manager; its report either offers the
 * new version, whose acceptance hands over in tool-download mode, or says the installed one is
 * current. A firmware check opens the port, then either hands over at once (direct update setting)
 * or reads the watch's identity through `identity_`. An answered identity leads to the web
 * firmware check; an unanswered one leads to the clock probe, whose answer hands over in
 * firmware-download mode. `awaited_` filters device reports to the one request pending, and
 * `checkEnd_` records how each check ended.
 */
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

// `identity_` is built on the file-wide counter, the same one `queryRetryCount` reads, so the
// count is not reset by a new window.
StridoRunPreferenceWindowController::StridoRunPreferenceWindowController(StridoRunAppDelegate& app,
                                                                         const std::string& windowNibName)
    : WindowController(app), identity_(app.mainLoop(), gQueryRetries), clockProbe_(app.mainLoop()) {
    Log::line("Loading window " + windowNibName);
    view_ = app_.windowHost().loadPreferenceWindow(*this);
}

// Its window goes with it: nothing may call back into a half-destroyed controller meanwhile.
StridoRunPreferenceWindowController::~StridoRunPreferenceWindowController() { endLife(); }

// The services are taken before either manager is touched. Registering as delegate of both
// managers routes their reports to the two result handlers below.
void StridoRunPreferenceWindowController::windowDidLoad() {
    takeServices();
    using Button = PreferenceView::Button;
    view_->setButtonImages(Button::CheckTool, {imageName("%@_P_New-Version"), imageName("%@_P_New-Version-on")});
    view_->setButtonImages(Button::CheckFirmware,
                           {imageName("%@_P_Updata-Product"), imageName("%@_P_Updata-Product-on")});
    view_->setButtonImages(Button::Back, {imageName("%@_P_back"), imageName("%@_P_back-on")});
    watchDevMgr_->setTarnicDelegate(this);
    watchWebMgr_->setDelegate(this);
    setBackgroundByWatchKind();
    updateViewIntAndChinaServer();
}

void StridoRunPreferenceWindowController::updateViewIntAndChinaServer() { showToStridoLink(); }

void StridoRunPreferenceWindowController::setBackgroundByWatchKind() { showWatchKindBackground("Preference"); }

// ---- tool check --------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::endCheck(JobResult::Kind kind, int action, int code) {
    checkEnd_ = JobResult{kind, action, code};
}

void StridoRunPreferenceWindowController::checkToolVersion() {
    // A new check starts from a default result, which `jobEnd` reports until a web or device
    // report calls `endCheck`.
    checkEnd_ = JobResult{};
    watchWebMgr_->checkMacToolVersion();
}

void StridoRunPreferenceWindowController::alertDidEnd(bool take) {
    if (!take) return;
    // The changelog address is read before the hand-over, while this window still holds the web
    // manager.
    const std::string changelog = watchWebMgr_->tarnicNewToolInfo().changelogUrl;
    app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadTool});
    // The progress window holds the services now; this window's view is still there to open a page.
    openWebAddress(changelog);
}

// ---- firmware check ----------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::updateFW() {
    checkEnd_ = JobResult{};
    // A port that will not open ends the check as a device failure through `showPortFailMsg`.
    if (!app_.m_TarnicMgr()->openPort()) {
        showPortFailMsg();
        return;
    }
    // The direct-update setting skips the identity read and goes straight to the progress window.
    if (settingMgr_->directUpdateFW()) {
        updateFWWindow();
        return;
    }
    // The watch gets 1.5 seconds, then one more query with 1.0 second.
    identity_.start({kFirstQueryCheck, kSecondQueryCheck, 2},
                    [this] { awaited_.await(watchDevMgr_->queryDeviceInfo()); }, [this] { probeBootLoader(); });
}

void StridoRunPreferenceWindowController::probeBootLoader() {
    // This is one attempt with a 2.0-second wait. An answer reaches `actionResultOfTarnicDevice`
    // as a sync-time report, and silence ends in the can't-find-device alert.
    clockProbe_.start({kProbeCheck, kProbeCheck, 1, TarnicManager::kSyncTimeWait},
                      [this] { awaited_.await(watchDevMgr_->syncTime()); },
                      [this] { showPortFailMsg(); });
}

void StridoRunPreferenceWindowController::checkFWAlertDidEnd(bool take) {
    if (take) updateFWWindow();
}

void StridoRunPreferenceWindowController::updateFWWindow() {
    const std::string changelog = watchWebMgr_->tarnicNewFWInfo().changelogUrl;
    app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeUpdateFW});
    // Unlike the tool path, an empty changelog address opens no page.
    if (!changelog.empty()) openWebAddress(changelog);
}

// ---- results -----------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    // Only successful reports are acted on; a failing one leaves any running probe to its own
    // timing.
    if (status != TarnicStatusOK) return;
    // The re-plug query is checked first and only refreshes the background; it leaves `awaited_`
    // and the firmware check untouched.
    if (replugQuery_.awaits(request)) {
        replugQuery_.clear();
        setBackgroundByWatchKind();
        return;
    }
    // A report of any request other than the pending one, such as a query abandoned by
    // `showPortFailMsg`, is dropped.
    if (!awaited_.answeredBy(request, action)) return;
    awaited_.clear();
    if (action == TarnicActionQueryInfo) {
        // Marking the identity answered ends its probe, so no retry or clock probe follows. The
        // firmware check's outcome then arrives through `actionResultOfTarnicWeb`.
        identity_.answered();
        const auto& info = watchDevMgr_->tarnicDeviceInfo();
        watchWebMgr_->checkFirmwareVersion(info.eDeviceName, info.timeZone, info.fwVerion, info.bootLoaderVersion);
    } else if (action == TarnicActionSyncTime) {
        clockProbe_.answered();
        // The watch answered the clock but not its identity, so it is taken to be in its boot
        // loader.
        app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadFW});
    }
}

void StridoRunPreferenceWindowController::actionResultOfTarnicWeb(int action, int errorCode) {
    // The first switch records how the check ended and the second shows it. `ToolCheckFail` and
    // `FWCheckFail` fall to the default of the second, so they end the check without an alert.
    switch (action) {
    case TarnicWebToolCheckDone:
    case TarnicWebFWCheckDone: endCheck(JobResult::Succeeded, action, errorCode); break;
    case TarnicWebConnectFail:
    case TarnicWebTimeOut:
    case TarnicWebToolCheckFail:
    case TarnicWebFWCheckFail: endCheck(JobResult::WebFailed, action, errorCode); break;
    default: break;
    }
    switch (action) {
    case TarnicWebToolCheckDone: {
        const auto& tool = watchWebMgr_->tarnicNewToolInfo();
        // An empty download address means nothing newer, so the alert shows the installed tool
        // version instead.
        if (!tool.downloadUrl.empty()) {
            const std::string version = Utf8Text::displayableVersion(tool.version);
            ask(window_alerts::withOkCancel("NewVerTitle", formatText(tr("NewVerMsg"), version)),
                AlertQuestion::TakeToolUpdate, [this](bool take) { alertDidEnd(take); });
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
            ask(window_alerts::withOkCancel("NewFwVerTitle", formatText(tr("NewFwVerMsg"), version)),
                AlertQuestion::TakeFirmwareUpdate, [this](bool take) { checkFWAlertDidEnd(take); });
        } else {
            view_->showAlert(window_alerts::withOk("EmptyTitle", tr("FWLastVersion")), nullptr);
        }
        break;
    }
    case TarnicWebConnectFail: view_->showAlert(window_alerts::withOk("Warning", serverFailText()), nullptr); break;
    case TarnicWebTimeOut: view_->showAlert(window_alerts::warning("ServerTimeOut"), nullptr); break;
    default: break;
    }
}

// ---- the watch re-plugged ----------------------------------------------------------------------------

void StridoRunPreferenceWindowController::deviceConnectState(const std::string&, bool) {
    // Only a single connected watch with an opened port is re-queried, after `kReplugDelay` (1.0
    // s). The answer serves only the background.
    if (watchDevMgr_->connectDeviceNum() == 1 && watchDevMgr_->openPort()) {
        steps_.after(kReplugDelay, [this] { doQueryDeviceInfo(); });
    }
}

void StridoRunPreferenceWindowController::doQueryDeviceInfo() { replugQuery_.await(watchDevMgr_->queryDeviceInfo()); }

// ---- leaving -----------------------------------------------------------------------------------------

void StridoRunPreferenceWindowController::backBtnFun() { app_.handOver(WindowRequest{kSyncWindowNib}); }

void StridoRunPreferenceWindowController::closeBtnFun() { app_.terminate(); }

void StridoRunPreferenceWindowController::showPortFailMsg() {
    // Clearing first makes any late answer to the abandoned request fall through the filter. The
    // result always names the identity query, even when the port or the clock probe failed.
    awaited_.clear();
    endCheck(JobResult::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
    view_->showAlert(window_alerts::warning("CantFindDevice"), nullptr);
}

}  // namespace strido
