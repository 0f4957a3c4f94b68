#include "app/strido_run_sync_window_controller.h"

#include "app/dl_bin_backups.h"
#include "app/hyperlink_text.h"
#include "app/strido_run_app_delegate.h"
#include "app/window_alerts.h"
#include "app/window_request.h"
#include "core/log.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_manager.h"

namespace strido {
namespace {

CalibratedColor rgb255(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0, 1.0}; }

}  // namespace

CalibratedColor StridoRunSyncWindowController::memoryUsageColor(int percent) {
    if (percent <= 50) return rgb255(60, 128, 10);
    if (percent <= 70) return rgb255(250, 200, 50);
    return rgb255(210, 10, 10);
}

StridoRunSyncWindowController::StridoRunSyncWindowController(StridoRunAppDelegate& app,
                                                             const std::string& windowNibName)
    : WindowController(app), identity_(app.mainLoop()), erase_(app.mainLoop()) {
    Log::line("Loading window " + windowNibName);
    view_ = app_.windowHost().loadSyncWindow(*this);
}

// Its window goes with it: nothing may call back into a half-destroyed controller meanwhile.
StridoRunSyncWindowController::~StridoRunSyncWindowController() { endLife(); }

void StridoRunSyncWindowController::windowDidLoad() {
    takeServices();
    watchDevMgr_->setTarnicDelegate(this);

    view_->setDeleteEnabled(false);
    view_->setUsageTextHidden(true);
    resetMemoryUsageColorWell();

    // The identity is still known from the login window; only the memory is read.
    if (watchDevMgr_->connectDeviceNum() != 0) {
        if (!watchDevMgr_->hasOpenedPort()) watchDevMgr_->openPort();
        doQueryMemory();
    }

    using Button = SyncView::Button;
    view_->setButtonImages(Button::Logout, {imageName("%@_P_Logout"), imageName("%@_P_Logout-on")});
    view_->setButtonImages(Button::Delete, {imageName("%@_P_Delete"), imageName("%@_P_Delete-on")});
    view_->setButtonImages(Button::Sync, {imageName("%@_P_import-data"), imageName("%@_P_import-data-on")});
    view_->setButtonImages(Button::Preference, {imageName("%@_P_preference"), imageName("%@_P_preference-on")});
    const std::string caption = imageName("%@_memory");
    view_->setMemoryCaption(caption);
    Log::line(caption);
    setBackgroundByWatchKind();

    bQueryDeviceDone_ = false;
    updateViewIntAndChinaServer();
}

void StridoRunSyncWindowController::updateViewIntAndChinaServer() {
    showToStridoLink();
    // The raw images each complete fetch leaves behind, in the file manager.
    const DlBinBackups backups = dlBinBackups(*watchDevMgr_, *settingMgr_);
    view_->setBackupsLink(hyperlinkToLocalPath(TarnicLanguage::get("OpenBackups"), backups.folder()));
    showBackupsNotice();
}

// A backups folder that cannot take copies would leave every sync without its copy while only the log
// says so: the notice says it until the folder is mended.
void StridoRunSyncWindowController::showBackupsNotice() {
    const std::string problem = dlBinBackups(*watchDevMgr_, *settingMgr_).folderRefusal();
    if (!problem.empty()) Log::line("No raw data backups can be kept: " + problem);
    view_->setNotice(problem.empty() ? std::string() : TarnicLanguage::get("BackupsNotKept"));
    view_->setNoticeHidden(problem.empty());
}

void StridoRunSyncWindowController::setBackgroundByWatchKind() { showWatchKindBackground("import-data"); }

// ---- memory display ----------------------------------------------------------------------------------

void StridoRunSyncWindowController::calcMemoryUsageColorWellSize(int percent) {
    view_->setUsageText(formatText("%d%%", percent));
    view_->setUsageBarHidden(false);
    view_->setUsageBar(percent / 100.0 * kFullBarWidth, memoryUsageColor(percent));
}

// A percentage past 100 is no reading at all: the bar stays empty and the notice says why.
void StridoRunSyncWindowController::showImpossibleMemoryUsage() {
    Log::line("The watch reported an impossible memory use; shown as unknown");
    view_->setUsageText("?");
    view_->setUsageBar(0.0, memoryUsageColor(0));
    view_->setNotice(TarnicLanguage::get("MemoryUsageImpossible"));
    view_->setNoticeHidden(false);
}

void StridoRunSyncWindowController::resetMemoryUsageColorWell() {
    view_->setUsageBar(kFullBarWidth, CalibratedColor{1.0, 1.0, 1.0, 1.0});
}

// ---- device results ----------------------------------------------------------------------------------

void StridoRunSyncWindowController::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    if (!awaited_.answeredBy(request, action)) return;
    awaited_.clear();
    switch (action) {
    case TarnicActionQueryMemory:
        if (status == TarnicStatusOK) {
            const int usage = watchDevMgr_->tarnicDeviceInfo().memoryUsage;
            view_->setDeleteEnabled(true);
            showBackupsNotice();
            view_->setUsageTextHidden(false);
            view_->setUsageBarHidden(false);
            Log::line("memory usage=" + std::to_string(usage));
            if (TarnicDeviceInfo::isMemoryUsage(usage)) {
                calcMemoryUsageColorWellSize(usage);
            } else {
                showImpossibleMemoryUsage();
            }
        } else if (const std::string problem = portProblem(); !problem.empty()) {
            // Asking again cannot help while the port is not this program's to open.
            view_->showAlert(window_alerts::withOk("Warning", problem), nullptr);
        } else {
            // Asked once more at once; a watch that stays silent then leaves the display as loaded.
            doQueryMemory();
        }
        break;
    case TarnicActionQueryInfo:
        if (status != TarnicStatusOK) break;
        bQueryDeviceDone_ = true;
        identity_.answered();
        setBackgroundByWatchKind();
        doQueryMemory();
        steps_.after(kMemoryFollowUp, [this] { doQueryMemory(); });
        break;
    case TarnicActionEraseMemory:
        view_->setErasing(false);
        // A refusal says nothing: the watchdog frees the window.
        if (status != TarnicStatusOK) break;
        bEraseMemoryDone_ = true;
        erase_.answered();
        resetMemoryUsageColorWell();
        view_->setUsageText("0%");
        view_->showAlert(window_alerts::plain("DeleteAllRecordFinish"), nullptr);
        break;
    default: break;
    }
}

void StridoRunSyncWindowController::doQueryMemory() { awaited_.await(watchDevMgr_->queryDeviceMemory()); }

// ---- the watch plugged and unplugged -----------------------------------------------------------------

void StridoRunSyncWindowController::deviceConnectState(const std::string& name, bool state) {
    // Said at once: reading the plugged watch takes a second or two. The desktop notification of the
    // device manager says the same when this window is not in front.
    if (state) {
        view_->setNotice(TarnicLanguage::get("WatchPluggedIn"));
        view_->setNoticeHidden(false);
    } else {
        showBackupsNotice();
    }
    if (!state && name == watchDevMgr_->openPortName()) {
        view_->setUsageTextHidden(true);
        view_->setUsageBarHidden(true);
        resetMemoryUsageColorWell();
        view_->setDeleteEnabled(false);
    }
    if (watchDevMgr_->connectDeviceNum() == 1 && watchDevMgr_->openPort()) {
        steps_.after(kReplugDelay, [this] { doQueryDeviceInfo(); });
    }
}

void StridoRunSyncWindowController::doQueryDeviceInfo() {
    bQueryDeviceDone_ = false;
    identity_.start({kQueryWatchdog, kQueryWatchdog, 1}, [this] { awaited_.await(watchDevMgr_->queryDeviceInfo()); },
                    [this] { queryDeviceInfo(); });
}

// Runs only while the identity is unanswered: the answer ends the probe.
void StridoRunSyncWindowController::queryDeviceInfo() {
    awaited_.clear();
    showNoDeviceMsg();
}

// ---- actions -----------------------------------------------------------------------------------------

void StridoRunSyncWindowController::syncWatchBtnFun() {
    // A port that could not be opened for want of access says so; it is tried again, so that a press
    // after the mend goes ahead.
    if (const std::string problem = portProblem(); !problem.empty()) {
        app_.m_TarnicMgr()->openPort();
        view_->showAlert(window_alerts::withOk("Warning", problem), nullptr);
        return;
    }
    if (!app_.m_TarnicMgr()->openPort()) {
        showPortFailMsg();
        return;
    }
    app_.handOver(WindowRequest{kProgressWindowNib, TarnicWatchModeSync});
}

void StridoRunSyncWindowController::prefrenceBtnFun() {
    if (!watchDevMgr_->hasOpenedPort()) return;
    app_.handOver(WindowRequest{kPreferenceWindowNib});
}

void StridoRunSyncWindowController::logoutBtnFun() {
    app_.m_TarnicWebMgr()->logoutTarnicWeb();
    app_.handOver(WindowRequest{kLoginWindowNib});
}

void StridoRunSyncWindowController::closeBtnFun() { app_.terminate(); }

// ---- erase -------------------------------------------------------------------------------------------

void StridoRunSyncWindowController::deleteBtnFun() {
    ask(window_alerts::confirm("DeleteAllRecord"), AlertQuestion::EraseMemory,
        [this](bool erase) { deleteDataAlertDidEnd(erase); });
}

void StridoRunSyncWindowController::deleteDataAlertDidEnd(bool erase) {
    if (!erase) return;
    if (!watchDevMgr_->hasOpenedPort()) {
        steps_.after(kWarningDelay, [this] { showNoDeviceMsg(); });
        return;
    }
    bEraseMemoryDone_ = false;
    // Nothing else may start while the watch erases its memory.
    view_->setErasing(true);
    erase_.start({kEraseWatchdog, kEraseWatchdog, 1}, [this] { awaited_.await(watchDevMgr_->eraseAllFlashData()); },
                 [this] { queryEraseMemoryDone(); });
}

// Runs only while the erase is unconfirmed: the confirmation ends the probe.
void StridoRunSyncWindowController::queryEraseMemoryDone() {
    awaited_.clear();
    view_->setErasing(false);
    resetMemoryUsageColorWell();
    view_->setUsageText("0%");
    showNoDeviceMsg();
}

// ---- messages ----------------------------------------------------------------------------------------

void StridoRunSyncWindowController::showPortFailMsg() { showNoDeviceMsg(); }

void StridoRunSyncWindowController::showNoDeviceMsg() {
    if (const std::string problem = portProblem(); !problem.empty()) {
        view_->showAlert(window_alerts::withOk("Warning", problem), nullptr);
        return;
    }
    view_->showAlert(window_alerts::warning("CantFindDevice"), nullptr);
}

}  // namespace strido
