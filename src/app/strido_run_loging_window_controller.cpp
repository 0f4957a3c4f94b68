#include "app/strido_run_loging_window_controller.h"

#include "app/hyperlink_text.h"
#include "app/login_alerts.h"
#include "app/server_links.h"
#include "app/strido_run_app_delegate.h"
#include "app/window_alerts.h"
#include "app/window_request.h"
#include "core/log.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_action.h"
#include "web/tarnic_web_manager.h"

namespace strido {

StridoRunLogingWindowController::StridoRunLogingWindowController(StridoRunAppDelegate& app,
                                                                 const std::string& windowNibName,
                                                                 bool checkToolVersion)
    : WindowController(app), bCheckToolVersion_(checkToolVersion), detection_(app.mainLoop()) {
    Log::line("Loading window " + windowNibName);
    view_ = app_.windowHost().loadLoginWindow(*this);
}

// Its window goes with it: nothing may call back into a half-destroyed controller meanwhile.
StridoRunLogingWindowController::~StridoRunLogingWindowController() { endLife(); }

// Runs a step later on the main loop, unless this window is gone by then.
void StridoRunLogingWindowController::after(double seconds, void (StridoRunLogingWindowController::*step)()) {
    steps_.after(seconds, [this, step] { (this->*step)(); });
}

void StridoRunLogingWindowController::showAlert(const Alert& alert,
                                                void (StridoRunLogingWindowController::*handler)(int)) {
    AlertHandler onEnd;
    if (handler != nullptr) onEnd = steps_.guarded([this, handler](int returnCode) { (this->*handler)(returnCode); });
    view_->showAlert(alert, std::move(onEnd));
}

void StridoRunLogingWindowController::ask(const Alert& alert, AlertQuestion question,
                                          void (StridoRunLogingWindowController::*handler)(bool)) {
    WindowController::ask(alert, question, [this, handler](bool yes) { (this->*handler)(yes); });
}

// ---- set-up ------------------------------------------------------------------------------------------

void StridoRunLogingWindowController::windowDidLoad() {
    takeServices();
    watchWebMgr_->setDelegate(this);
    watchDevMgr_->setTarnicDelegate(this);

    if (bCheckToolVersion_) watchWebMgr_->checkMacToolVersion();

    if (const auto account = settingMgr_->getAccount()) view_->setAccount(*account);
    if (const auto password = settingMgr_->getPassword()) view_->setPassword(*password);

    view_->setButtonImages(LoginView::Button::SignIn, {imageName("%@_P_Login"), imageName("%@_P_Login-on")});
    view_->setPlaceholders(TarnicLanguage::get("RegisterPlaceholder"), TarnicLanguage::get("PasswordPlaceholder"));

    // A first start has nothing to sign in with: the window waits for the user's button instead of
    // sending empty fields, which the service could only refuse; the focus waits in the account field.
    if (bCheckToolVersion_ && hasCredentials()) bDoAutoLogin_ = true;
    watchDevMgr_->tarnicDeviceInfo().eDeviceName = TarnicDeviceUnknown;
    bLoginToUpdatwFW_ = false;
    bRetryUpgradeFW_ = false;
    bRetryUpgradeSyncTimeDone_ = false;
    updateViewIntAndChinaServer();
}

bool StridoRunLogingWindowController::hasCredentials() const {
    return !view_->account().empty() && !view_->password().empty();
}

void StridoRunLogingWindowController::updateViewIntAndChinaServer() {
    const bool china = settingMgr_->isChinaVerServer();
    if (china) {
        view_->setButtonImages(LoginView::Button::Server, {imageName("%@_toInt"), imageName("%@_toInt_on")});
        view_->setServerImage(imageName("%@_china_ver"));
    } else {
        view_->setButtonImages(LoginView::Button::Server, {imageName("%@_toChina"), imageName("%@_toChina_on")});
        view_->setServerImage(imageName("%@_int_ver"));
    }
    const ServerLinks links = serverLinks(china);
    view_->setRegisterLink(hyperlinkFromString(TarnicLanguage::get("RegisterNow"), links.registerPage));
    view_->setForgetPasswordLink(hyperlinkFromString(TarnicLanguage::get("ForgetPassword"), links.forgetPasswordPage));
    showToStridoLink();
}

// ---- actions -----------------------------------------------------------------------------------------

void StridoRunLogingWindowController::loginBtnFun() {
    if (watchDevMgr_->tarnicDeviceInfo().eDeviceName == TarnicDeviceUnknown) {
        // At launch the sign-in follows the launch sequence's firmware check: the press is what it waits
        // for on a first start.
        if (bCheckToolVersion_) bDoAutoLogin_ = true;
        doCheckDeviceInfo();
    } else {
        doLoginWithAnimation();
    }
}

void StridoRunLogingWindowController::passwordTextFileEndBtnFun() { loginBtnFun(); }

void StridoRunLogingWindowController::intAndChinaBtnFun() {
    settingMgr_->setChinaVer(!settingMgr_->isChinaVerServer());
    updateViewIntAndChinaServer();
}

void StridoRunLogingWindowController::closeBtnFun() { app_.terminate(); }

// ---- finding the watch -------------------------------------------------------------------------------

// One detection at a time: a second query sent while the first one's answer is on the line would spoil
// both, so the launch sequence and the button join a detection under way instead of starting another.
// The launch sequence looks for the watch once the window is on screen: looking starts with a scan of the
// system's serial devices, which would hold up the first paint when the tool check is answered quickly.
void StridoRunLogingWindowController::checkDeviceInfoOnceShown() {
    app_.windowHost().afterFirstPaint([this, life = lifeWatch()] {
        if (life.alive()) doCheckDeviceInfo();
    });
}

void StridoRunLogingWindowController::doCheckDeviceInfo() {
    if (awaited_.waiting()) return;
    if (watchDevMgr_->connectDeviceNum() >= 2) {
        showMoreDevice();
        return;
    }
    if (!watchDevMgr_->openPort()) {
        showNoDeviceMsg();
        return;
    }
    bQueryDeviceDone_ = false;
    detection_.start({kQueryWatchdog, kQueryWatchdog, 1}, [this] { awaited_.await(watchDevMgr_->queryDeviceInfo()); },
                     [this] { queryDeviceInfo(); });
}

// Runs only while the identity is unanswered: the answer cancels it.
void StridoRunLogingWindowController::queryDeviceInfo() {
    // No identity: the watch may sit in its boot loader after an interrupted firmware update, where it
    // still answers the clock-and-handshake probe.
    bRetryUpgradeSyncTimeDone_ = false;
    detection_.start({kQueryWatchdog, kQueryWatchdog, 1, TarnicManager::kSyncTimeWait},
                     [this] { awaited_.await(watchDevMgr_->syncTime()); },
                     [this] { checkBootloader(); });
}

void StridoRunLogingWindowController::checkBootloader() {
    awaited_.clear();
    if (!bRetryUpgradeSyncTimeDone_) showNoDeviceMsg();
}

void StridoRunLogingWindowController::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    if (status != TarnicStatusOK || !awaited_.answeredBy(request, action)) return;
    if (action == TarnicActionQueryInfo) {
        detection_.answered();
        awaited_.clear();
        bQueryDeviceDone_ = true;
        if (bCheckToolVersion_) {
            doCheckFWNewVersion();
        } else {
            doLoginWithAnimation();
        }
    } else if (action == TarnicActionSyncTime) {
        const auto model = settingMgr_->getUpgradeFirmwareModel();
        if (model && !model->empty()) {
            // One resume offer per probe: its answer is what starts the update again.
            awaited_.clear();
            detection_.answered();
            bRetryUpgradeSyncTimeDone_ = true;
            ask(login_alerts::resumeFirmwareUpdateOffer(*model), AlertQuestion::ResumeFirmwareUpdate,
                &StridoRunLogingWindowController::RetryTryFWDidEnd);
        } else {
            showNoDeviceMsg();
        }
    }
}

// ---- checks ------------------------------------------------------------------------------------------

void StridoRunLogingWindowController::doCheckFWNewVersion() {
    const auto& info = watchDevMgr_->tarnicDeviceInfo();
    watchWebMgr_->checkFirmwareVersion(info.eDeviceName, info.timeZone, info.fwVerion, info.bootLoaderVersion);
}

void StridoRunLogingWindowController::launchSequenceToolChecked() {
    const auto& tool = watchWebMgr_->tarnicNewToolInfo();
    if (!tool.downloadUrl.empty()) {
        Log::line("Version " + tool.version + " of the tool offered");
        ask(login_alerts::toolUpdateOffer(tool.version), AlertQuestion::TakeToolUpdate,
            &StridoRunLogingWindowController::checkToolAlertDidEnd);
    } else {
        checkDeviceInfoOnceShown();
    }
}

void StridoRunLogingWindowController::launchSequenceFirmwareChecked() {
    const auto& firmware = watchWebMgr_->tarnicNewFWInfo();
    if (!firmware.bNeedUpgrade) {
        doAutoLoginAfterCheckTool();
    } else if (bRetryUpgradeFW_) {
        app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadFW});
    } else {
        ask(login_alerts::firmwareUpdateOffer(firmware.fwNewVerion), AlertQuestion::TakeFirmwareUpdate,
            &StridoRunLogingWindowController::checkFWAlertDidEnd);
    }
}

void StridoRunLogingWindowController::checkToolAlertDidEnd(bool take) {
    if (take) {
        app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeDownloadTool});
        openWebAddress(watchWebMgr_->tarnicNewToolInfo().changelogUrl);
    } else {
        after(kWarningDelay, &StridoRunLogingWindowController::doCheckDeviceInfo);
    }
}

void StridoRunLogingWindowController::checkFWAlertDidEnd(bool take) {
    if (take) {
        bLoginToUpdatwFW_ = true;
        // With nothing typed yet, the update follows the user's own sign-in.
        if (hasCredentials()) doLoginWithAnimation();
    } else {
        doAutoLoginAfterCheckTool();
    }
}

// ---- resuming an interrupted firmware update ---------------------------------------------------------

void StridoRunLogingWindowController::RetryTryFWDidEnd(bool resume) {
    if (!resume) return;
    if (watchDevMgr_->connectDeviceNum() == 0) {
        after(kResumeDelay, &StridoRunLogingWindowController::showNoDevice);
        return;
    }
    if (!watchDevMgr_->hasOpenedPort()) watchDevMgr_->openPort();
    after(kResumeDelay, &StridoRunLogingWindowController::doReryUpgradeFirmware);
}

void StridoRunLogingWindowController::doReryUpgradeFirmware() {
    const std::string model = settingMgr_->getUpgradeFirmwareModel().value_or("").substr(0, 4);
    // In its boot loader the watch cannot tell its versions, so the check asks as for the oldest.
    watchWebMgr_->checkFirmwareVersion(TarnicManager::getModeletype(model), "8", "0.0.0", "0.0.0");
    bRetryUpgradeFW_ = true;
}

// ---- sign-in -----------------------------------------------------------------------------------------

void StridoRunLogingWindowController::doAutoLoginAfterCheckTool() {
    if (!bDoAutoLogin_) return;
    bDoAutoLogin_ = false;
    doLoginWithAnimation();
}

void StridoRunLogingWindowController::doLoginWithAnimation() {
    // Whichever way a sign-in starts, it is the one the launch sequence had pending.
    bDoAutoLogin_ = false;
    view_->setSigningIn(true);
    after(kLoginDelay, &StridoRunLogingWindowController::login);
}

void StridoRunLogingWindowController::login() {
    const std::string account = view_->account();
    const std::string password = view_->password();
    // Stored before the request, so what was typed is kept whatever the service answers.
    settingMgr_->setAccount(account, password);
    settingMgr_->saveSettingToFile();
    // On the network thread: the window keeps painting and its spinner turns until the answer comes.
    watchWebMgr_->loginTarnicWebInBackground(account, password);
}

void StridoRunLogingWindowController::endSheet() { view_->setSigningIn(false); }

void StridoRunLogingWindowController::actionResultOfTarnicWeb(int action, int errorCode) {
    switch (action) {
    case TarnicWebLoginOK:
        endSheet();
        if (bLoginToUpdatwFW_) {
            openWebAddress(watchWebMgr_->tarnicNewFWInfo().changelogUrl);
            app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeUpdateFW});
        } else {
            showSyncWindow();
        }
        break;
    case TarnicWebFWCheckDone: launchSequenceFirmwareChecked(); break;
    case TarnicWebToolCheckDone: launchSequenceToolChecked(); break;
    case TarnicWebConnectFail:
        endSheet();
        after(kWarningDelay, &StridoRunLogingWindowController::showNetWorkFail);
        break;
    case TarnicWebTimeOut:
        endSheet();
        after(kWarningDelay, &StridoRunLogingWindowController::showNetWorkTimeOut);
        break;
    case TarnicWebLoginFail:
        endSheet();
        showAlert(login_alerts::signInRefused(errorCode), nullptr);
        break;
    case TarnicWebFWCheckFail: showSyncWindow(); break;
    case TarnicWebToolCheckFail: checkDeviceInfoOnceShown(); break;
    default: break;
    }
}

void StridoRunLogingWindowController::showSyncWindow() { app_.handOver(WindowRequest{kSyncWindowNib}); }

// ---- messages ----------------------------------------------------------------------------------------

void StridoRunLogingWindowController::showNoDeviceMsg() {
    if (const std::string problem = portProblem(); !problem.empty()) {
        showAlert(window_alerts::withOk("Warning", problem), nullptr);
        return;
    }
    showAlert(login_alerts::watchNotAnswering(), &StridoRunLogingWindowController::alertDidEnd);
}

void StridoRunLogingWindowController::alertDidEnd(int returnCode) {
    if (returnCode == NSAlertFirstButtonReturn) {
        Log::line("button OK");
        return;
    }
    Log::line("button Download");
    openWebAddress(downloadPage(watchDevMgr_->tarnicDeviceInfo().modelName));
}

void StridoRunLogingWindowController::showNoDevice() { showAlert(login_alerts::warning("CantFindDevice"), nullptr); }
void StridoRunLogingWindowController::showMoreDevice() { showAlert(login_alerts::warning("MoreDevice"), nullptr); }
void StridoRunLogingWindowController::showNetWorkFail() {
    showAlert(Alert{TarnicLanguage::get("Warning"), serverFailText(), {TarnicLanguage::get("OK")}}, nullptr);
}
void StridoRunLogingWindowController::showNetWorkTimeOut() {
    showAlert(login_alerts::warning("ServerTimeOut"), nullptr);
}

}  // namespace strido
