#include "app/strido_run_upload_window_controller.h"

#include "app/dl_bin_backups.h"
#include "app/strido_run_app_delegate.h"
#include "app/watch_job_locks.h"
#include "app/window_alerts.h"
#include "core/log.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_action.h"
#include "web/tarnic_web_manager.h"

#include <algorithm>

namespace strido {
namespace {

// Texts not looked up: the same in every language.
constexpr const char* kValidateRefused = "Service Validate error!";

// The two checks' retries outlive a window: a second progress window opened while the first still has
// checks pending counts on from where the first one is.
int gQueryInfoRetries = 0;
int gSyncTimeRetries = 0;

std::string tr(const std::string& key) { return TarnicLanguage::get(key); }

int percentOf(double current, double maximum) {
    return maximum > 0 ? static_cast<int>(current / maximum * 100.0) : 0;
}

}  // namespace

int StridoRunUploadWindowController::queryInfoRetryCount() { return gQueryInfoRetries; }
int StridoRunUploadWindowController::syncTimeRetryCount() { return gSyncTimeRetries; }

StridoRunUploadWindowController::StridoRunUploadWindowController(StridoRunAppDelegate& app,
                                                                 const std::string& windowNibName, int watchMode)
    : WindowController(app),
      watchMode_(watchMode),
      next_(app.mainLoop()),
      identity_(app.mainLoop(), gQueryInfoRetries),
      handshake_(app.mainLoop(), gSyncTimeRetries) {
    Log::line("Loading window " + windowNibName + " in mode " + std::to_string(watchMode));
    view_ = app_.windowHost().loadProgressWindow(*this);
}

// Its window goes with it: nothing may call back into a half-destroyed controller meanwhile.
StridoRunUploadWindowController::~StridoRunUploadWindowController() { endLife(); }

void StridoRunUploadWindowController::showMessage(const std::string& text) {
    view_->setMessage(text);
    view_->setMessageHidden(false);
}

// An end state: its message, and the way back.
void StridoRunUploadWindowController::showEnd(const std::string& text) {
    showMessage(text);
    view_->setBackHidden(false);
}

void StridoRunUploadWindowController::endJob(JobResult::Kind kind, int action, int code) {
    jobEnd_ = JobResult{kind, action, code};
    app_.jobLocks().release();
}

void StridoRunUploadWindowController::endAttempt() {
    awaited_.clear();
    next_.cancel();
    identity_.stop();
    handshake_.stop();
}

// ---- loading -----------------------------------------------------------------------------------------

void StridoRunUploadWindowController::windowDidLoad() {
    takeServices();
    watchDevMgr_->setTarnicDelegate(this);
    watchWebMgr_->setDelegate(this);

    view_->setBackButtonImages({imageName("%@_P_back"), imageName("%@_P_back-on")});
    view_->setBackHidden(true);
    view_->setBarHidden(true);
    bSyncTimeDone_ = false;
    bGetDeviceModelName_ = false;
    retryUpgradeFWCount_ = 0;

    if (watchDevMgr_->connectDeviceNum() != 0 && !watchDevMgr_->hasOpenedPort()) watchDevMgr_->openPort();

    if (watchMode_ == TarnicWatchModeDownloadFW) {
        obtainFirmware();
    } else if (watchMode_ == TarnicWatchModeDownloadTool) {
        if (canInstallTool()) next_.after(kStartDelay, [this] { doDownloadToolFuntion(); });
    } else if (settingMgr_->toFetchBin() || !firmwareFile_.empty()) {
        showMessage(tr("CheckDlda"));
        next_.after(kStartDelay, [this] { doGetDeviceModelName(); });
    } else {
        // Engineering: the file of an earlier fetch is uploaded as it is, in either mode.
        watchWebMgr_->uploadWatchData();
        view_->setBackHidden(true);
        view_->setBarHidden(false);
    }
    updateViewIntAndChinaServer();
}

void StridoRunUploadWindowController::updateViewIntAndChinaServer() { showToStridoLink(); }

// ---- identity and handshake with retries -------------------------------------------------------------

// An answer ends the probe (and resets the shared counter, as a check would have on finding it in), so
// each check runs only for a query that is still unanswered.
void StridoRunUploadWindowController::doGetDeviceModelName() {
    bGetDeviceModelName_ = false;
    identity_.start({kQueryInfoCheck, kQueryInfoCheck, kQueryAttempts},
                    [this] { awaited_.await(watchDevMgr_->queryDeviceInfo()); }, [this] { identityUnanswered(); });
}

void StridoRunUploadWindowController::identityUnanswered() {
    endAttempt();
    endJob(JobResult::DeviceFailed, TarnicActionQueryInfo, TarnicStatusFail);
    showEnd(tr("DlTimeOut"));
}

// Each handshake is an attempt of its own: its probe replaces whatever an earlier attempt left pending,
// so no check of an earlier attempt can judge this one. After a failed write one unanswered handshake
// is enough: the write resumes with the agent still running.
void StridoRunUploadWindowController::doSyncFuntion() {
    bSyncTimeDone_ = false;
    const auto ask = [this] { awaited_.await(watchDevMgr_->syncTime()); };
    if (retryUpgradeFWCount_ > 0) {
        handshake_.start({kSyncTimeCheck, kSyncTimeCheck, 1, TarnicManager::kSyncTimeWait}, ask, [this] { resumeWithAgent(); });
    } else {
        handshake_.start({kSyncTimeCheck, kSyncTimeRecheck, kQueryAttempts, TarnicManager::kSyncTimeWait}, ask, [this] { handshakeUnanswered(); });
    }
}

// A handshake answer that comes after this is too late and is ignored.
void StridoRunUploadWindowController::resumeWithAgent() {
    awaited_.await(watchDevMgr_->retryUpdateFW_WithDownloadAgent());
}

void StridoRunUploadWindowController::handshakeUnanswered() {
    endAttempt();
    endJob(JobResult::DeviceFailed, TarnicActionSyncTime, TarnicStatusFail);
    showEnd(tr("DlTimeOut"));
}

// A program the system's package manager installed is updated by that package manager alone, and a
// build without a signing key can trust no update: the window opens the download page and says so
// instead of downloading.
void StridoRunUploadWindowController::doDownloadToolFuntion() {
    if (!app_.installsUpdates()) {
        Log::line("This StridoRun was built without an update signing key; it does not replace itself");
        showEnd(tr("UpdateFromDownloadPage"));
        openWebAddress(watchWebMgr_->tarnicNewToolInfo().downloadUrl);
        toolInstallResult_ = ToolInstaller::Result{ToolInstaller::Outcome::NoKey,
                                                   "This StridoRun was built without an update signing key; install "
                                                   "the new version from the download page.",
                                                   UpdateCheck::NoKey, {}};
        return;
    }
    // The package manager is asked in a child process, off the main thread.
    ToolInstaller::askPackageManaged(app_.mainLoop(), app_.bundlePath(), [this, life = lifeWatch()](bool managed) {
        if (life.alive()) toolOwnerKnown(managed);
    });
}

void StridoRunUploadWindowController::toolOwnerKnown(bool packageManaged) {
    if (packageManaged) {
        Log::line("This StridoRun belongs to the system's package manager; it does not replace itself");
        showEnd(tr("UpdateWithPackageManager"));
        openWebAddress(watchWebMgr_->tarnicNewToolInfo().downloadUrl);
        toolInstallResult_ = ToolInstaller::Result{ToolInstaller::Outcome::PackageManaged,
                                                   "This StridoRun belongs to the system's package manager; update it "
                                                   "with the package manager.",
                                                   UpdateCheck::PackageManaged, {}};
        return;
    }
    watchWebMgr_->downloadUpdateMacTool();
}

// ---- device results ----------------------------------------------------------------------------------

void StridoRunUploadWindowController::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    if (!awaited_.answeredBy(request, action)) return;
    awaited_.clear();
    if (status == TarnicStatusOK) {
        if (action == TarnicActionSyncTime) {
            bSyncTimeDone_ = true;
            handshake_.answered();
            afterHandshake();
        } else if (action == TarnicActionQueryInfo) {
            bGetDeviceModelName_ = true;
            identity_.answered();
            next_.after(kStartDelay, [this] { doSyncFuntion(); });
        }
        return;
    }
    endAttempt();
    switch (action) {
    case TarnicActionSyncTime:
    case TarnicActionTestConnection:
        endJob(JobResult::DeviceFailed, action, status);
        showEnd(tr("DlTimeOut"));
        break;
    case TarnicActionFetchData:
        endJob(JobResult::DeviceFailed, action, status);
        showEnd(tr("DownlogRetry"));
        break;
    case TarnicActionUpdateFW:
        if (watchDevMgr_->firmwareFileProblem() != TarnicFirmwareFile::Problem::None) {
            refuseFirmwareFile();
            break;
        }
        ++firmwareWriteFailures_;
        app_.jobLocks().release();
        showFirmwareAlert();
        break;
    case TarnicActionLoadAgent:
        endJob(JobResult::DeviceFailed, action, status);
        // The agent is missing, refused or was not taken by the watch: the device manager's line says
        // which and what to do, where "Connecting" would otherwise stay on screen for good.
        showEnd(tr("AgentNotStarted") + "\n" + watchDevMgr_->lastErrorText());
        view_->setBarHidden(true);
        // A sync has written nothing yet, so the watch goes back to its firmware; a firmware write
        // leaves it in the boot loader, where the update can be resumed.
        if (watchMode_ == TarnicWatchModeSync) watchDevMgr_->jumpAddress();
        break;
    default: break;
    }
}

void StridoRunUploadWindowController::afterHandshake() {
    switch (watchMode_) {
    case TarnicWatchModeSync:
        // The window is set for the job first: a job refused at once ends it with its own message.
        view_->setMessageHidden(false);
        view_->setBackHidden(true);
        view_->setBarHidden(false);
        if (settingMgr_->toFetchBin()) {
            app_.jobLocks().fetching();
            awaited_.await(watchDevMgr_->downLoadBinData());
        } else {
            watchWebMgr_->uploadWatchData();
        }
        break;
    case TarnicWatchModeUpdateFW:
        if (!firmwareFile_.empty()) {
            obtainFirmware();
        } else if (settingMgr_->isEngineeringMode() && settingMgr_->directUpdateFW()) {
            // The file already on disk is written without a download.
            view_->setMessageHidden(false);
            writeFirmware(watchWebMgr_->tarnicNewFWInfo().downLoadFwPath);
        } else if (watchWebMgr_->tarnicNewFWInfo().eDeviceNmae == watchDevMgr_->tarnicDeviceInfo().eDeviceName) {
            startFirmwareDownload();
        } else {
            // The firmware found is for another kind of watch than the one attached now.
            endAttempt();
            endJob(JobResult::DeviceFailed, TarnicActionQueryInfo, TarnicStatusOK);
            showEnd(tr("FWForOtherWatch"));
        }
        break;
    case TarnicWatchModeDownloadFW: obtainFirmware(); break;
    default: endAttempt(); break;
    }
}

void StridoRunUploadWindowController::obtainFirmware() {
    if (firmwareFile_.empty()) {
        startFirmwareDownload();
        return;
    }
    view_->setMessageHidden(false);
    view_->setBackHidden(true);
    writeFirmware(firmwareFile_);
}

// From here until the write completes, the settings remember that this watch has an unfinished update.
// A watch found waiting in its boot loader has told no model: the record of its unfinished update stays.
void StridoRunUploadWindowController::writeFirmware(const std::string& path) {
    view_->setBarHidden(false);
    const std::string& model = watchDevMgr_->tarnicDeviceInfo().modelName;
    if (!model.empty()) settingMgr_->saveUpgradeFirmwareModel(model);
    awaited_.await(watchDevMgr_->updateFW(path));
}

void StridoRunUploadWindowController::startFirmwareDownload() {
    downloadTotalSize_ = 0;
    view_->setMessageHidden(false);
    view_->setBackHidden(true);
    watchWebMgr_->downloadWatchFw();
}

void StridoRunUploadWindowController::actionProgreseeOfTarnicDevice(TarnicRequest request, int action,
                                                                   double maxValue, double currentValue) {
    if (!awaited_.answeredBy(request, action)) return;
    const int percent = percentOf(currentValue, maxValue);
    switch (action) {
    case TarnicActionLoadAgent: showMessage(tr("CheckDlda")); break;
    case TarnicActionFetchData:
        showMessage(fetchMessage(percent, maxValue - currentValue));
        view_->setProgress(100.0, percent);
        if (currentValue < maxValue) break;
        app_.jobLocks().release();
        endAttempt();
        if (watchDevMgr_->isBinDataSizeCorrect()) {
            keepBackup();
            watchWebMgr_->uploadWatchData();
        } else {
            endJob(JobResult::DeviceFailed, TarnicActionFetchData, TarnicStatusOK);
            showEnd(tr("DownlogRetry"));
        }
        break;
    case TarnicActionUpdateFW:
        firmwareWriteBegan_ = true;
        app_.jobLocks().writingFirmware();
        showMessage(formatText(tr("UpdatePercent"), percent));
        view_->setProgress(maxValue, currentValue);
        if (currentValue < maxValue) break;
        endAttempt();
        // The update is no longer pending.
        settingMgr_->deleteUpgradeFirmwareModel();
        endJob(JobResult::Succeeded, TarnicActionUpdateFW, TarnicStatusOK);
        showEnd(tr("UpdateFwDone"));
        view_->setBarHidden(true);
        break;
    default: break;
    }
}

// A copy of the complete image, whatever the upload makes of it; a copy that fails costs the sync
// nothing.
void StridoRunUploadWindowController::keepBackup() {
    const DlBinBackups backups = dlBinBackups(*watchDevMgr_, *settingMgr_);
    backupProblem_.clear();
    if (!backups.keep(watchDevMgr_->dlBinPath(), watchDevMgr_->tarnicDeviceInfo().modelName,
                      std::chrono::system_clock::now(), &backupProblem_)) {
        Log::line(backupProblem_);
    }
}

// The fetch runs at a steady rate, so what is left of it is known from the bytes left.
std::string StridoRunUploadWindowController::fetchMessage(int percent, double bytesLeft) {
    std::string text = formatText(tr("LoadPercent"), percent);
    const int blocksLeft = static_cast<int>(bytesLeft / TarnicManager::kBlockSize + 0.999);
    if (blocksLeft > 0) {
        const int secondsLeft = static_cast<int>(blocksLeft * kSecondsPerFetchBlock + 0.5);
        text += "\n" + formatText(tr("RemainingTime"), std::max(secondsLeft, 1));
    }
    return text;
}

// ---- firmware alert ----------------------------------------------------------------------------------

// A file that cannot be written is refused before a frame goes out, and writing again cannot mend it:
// the window says what is wrong with it instead of offering a retry. A watch that was running its
// firmware gets it back, as nothing of it was touched; one found waiting in its boot loader stays there.
void StridoRunUploadWindowController::refuseFirmwareFile() {
    endJob(JobResult::DeviceFailed, TarnicActionUpdateFW, TarnicStatusFail);
    showEnd(tr(firmwareFileKey(watchDevMgr_->firmwareFileProblem())));
    view_->setBarHidden(true);
    if (watchMode_ == TarnicWatchModeUpdateFW) {
        settingMgr_->deleteUpgradeFirmwareModel();
        watchDevMgr_->jumpAddress();
    }
}

const char* StridoRunUploadWindowController::firmwareFileKey(TarnicFirmwareFile::Problem problem) {
    switch (problem) {
    case TarnicFirmwareFile::Problem::NotAFile: return "FirmwareFileNotAFile";
    case TarnicFirmwareFile::Problem::TooLarge: return "FirmwareFileTooLarge";
    case TarnicFirmwareFile::Problem::Malformed: return "FirmwareFileDamaged";
    default: return "FirmwareFileUnreadable";
    }
}

void StridoRunUploadWindowController::showFirmwareAlert() {
    if (retryUpgradeFWCount_ >= kFirmwareRetries) {
        view_->showAlert(window_alerts::withOk("EmptyTitle", tr("RetryUpgradeFWFail5Times")),
                         steps_.guarded([this](int returnCode) { RetryTryFW5TimesDidEnd(returnCode); }));
    } else {
        ask(window_alerts::withOk("EmptyTitle", tr("UpdateFail")), AlertQuestion::RetryFirmwareWrite,
            [this](bool retry) { RetryTryFWDidEnd(retry); });
    }
}

void StridoRunUploadWindowController::RetryTryFWDidEnd(bool retry) {
    if (!retry) {
        // The watch stays in its boot loader, where the update can be resumed.
        endJob(JobResult::DeviceFailed, TarnicActionUpdateFW, TarnicStatusFail);
        view_->setBackHidden(false);
        return;
    }
    ++retryUpgradeFWCount_;
    if (watchDevMgr_->connectDeviceNum() == 0) {
        endJob(JobResult::DeviceFailed, TarnicActionUpdateFW, TarnicStatusFail);
        showEnd(tr("DlTimeOut"));
        return;
    }
    if (!watchDevMgr_->hasOpenedPort()) watchDevMgr_->openPort();
    if (watchMode_ == TarnicWatchModeSync) {
        next_.after(kStartDelay, [this] { rewriteRunIndex(); });
    } else {
        next_.after(kStartDelay, [this] { doSyncFuntion(); });
    }
}

// In a sync the alert comes from a run-index write the watch echoed wrongly: no firmware file was ever
// loaded, so a retry writes the run index again, with the agent of that write still running.
void StridoRunUploadWindowController::rewriteRunIndex() {
    awaited_.await(watchDevMgr_->parseDLBinFileToGetUploadRunIndex(insertedCount_));
}

void StridoRunUploadWindowController::RetryTryFW5TimesDidEnd(int) {
    endJob(JobResult::DeviceFailed, TarnicActionUpdateFW, TarnicStatusFail);
    app_.terminate();
}

// ---- web results -------------------------------------------------------------------------------------

void StridoRunUploadWindowController::actionResultOfTarnicWeb(int action, int errorCode) {
    // A job that has ended (the watch failed it, say) shows nothing more of the web: the end on screen
    // is what happened to it.
    if (jobEnd_.kind != JobResult::Running) {
        Log::format("The web service's report %d (%d) came after the job ended; ignored", action, errorCode);
        return;
    }
    const auto failed = [this, action, errorCode](const std::string& text) {
        endAttempt();
        endJob(JobResult::WebFailed, action, errorCode);
        showEnd(text);
        view_->setBarHidden(true);
    };
    switch (action) {
    case TarnicWebFWDownloaded: writeFirmware(watchWebMgr_->tarnicNewFWInfo().downLoadFwPath); break;
    case TarnicWebToolDownloaded: installTool(); break;
    case TarnicWebConnectFail:
    case TarnicWebTimeOut:
        failed(action == TarnicWebConnectFail ? serverFailText() : tr("ServerTimeOut"));
        if (errorCode == TarnicWebUploadTransportError) watchDevMgr_->jumpAddress();
        break;
    case TarnicWebValidateFail:
        failed(kValidateRefused);
        watchDevMgr_->jumpAddress();
        break;
    case TarnicWebUploadFail:
        failed(tr("UploadFail"));
        watchDevMgr_->jumpAddress();
        break;
    case TarnicWebFWDownloadFail: failed(tr("DownloadFWFail")); break;
    case TarnicWebToolDownloadFail: failed(tr("DownloadToolFail")); break;
    default: break;
    }
}

// ---- tool install ------------------------------------------------------------------------------------

// The administrator dialog and the copy run in a child process; the window stays live meanwhile and
// hears the end from the main loop.
void StridoRunUploadWindowController::installTool() {
    // One install per window: a repeated report starts no second copy.
    if (toolInstaller_ || !canInstallTool()) return;
    view_->setBarHidden(true);
    view_->setBackHidden(true);
    showMessage(tr("InstallingTool"));
    toolInstaller_ = std::make_unique<ToolInstaller>(app_.mainLoop(), *app_.m_adminAuth());
    toolInstaller_->install(watchWebMgr_->tarnicNewToolInfo().downloadAppPath, app_.bundlePath(),
                            [this](const ToolInstaller::Result& result) { toolInstallDidEnd(result); });
}

// A front end that cannot ask for administrator rights (the command line has no runner for them) cannot
// install a new version: the job ends at once, with nothing downloaded.
bool StridoRunUploadWindowController::canInstallTool() {
    if (app_.m_adminAuth() != nullptr) return true;
    endAttempt();
    endJob(JobResult::WebFailed, TarnicWebToolDownloadFail, TarnicWebNoError);
    showEnd(tr("DownloadToolAuthFail"));
    view_->setBarHidden(true);
    return false;
}

// Only a finished copy restarts the program; every other end leaves this version running and says why.
void StridoRunUploadWindowController::toolInstallDidEnd(const ToolInstaller::Result& result) {
    using Outcome = ToolInstaller::Outcome;
    toolInstallResult_ = result;
    switch (result.outcome) {
    case Outcome::Installed:
        showMessage(tr("ToolInstalled"));
        app_.relaunchAfterDelay(ToolInstaller::kRelaunchDelay);
        break;
    case Outcome::AuthRefused: showEnd(tr("DownloadToolAuthFail")); break;
    case Outcome::AuthNotAsked: showEnd(formatText(tr("InstallToolAuthNotAsked"), result.reason)); break;
    case Outcome::NoBundle: showEnd(tr("InstallToolNoApp")); break;
    case Outcome::ArchiveUnreadable:
    case Outcome::ArchiveDamaged: showEnd(tr("InstallToolBadArchive")); break;
    case Outcome::NotInstalled: showEnd(tr("InstallToolNotInstalled")); break;
    case Outcome::PackageManaged:
    case Outcome::NoKey:
    case Outcome::Refused: showEnd(tr(updateCheckKey(result.check))); break;
    case Outcome::CopyFailed: showEnd(tr("InstallToolFail")); break;
    }
}

void StridoRunUploadWindowController::uploadResult(const TarnicWebUploadResult& result) {
    const bool any = result.insertedCount > 0;
    insertedCount_ = result.insertedCount;
    endJob(JobResult::Succeeded, -1, TarnicWebNoError);
    if (any) {
        showMessage(formatText(tr("UploadDoneMsg2"), insertedCount_));
        openWebAddress(result.lastActionUrl);
    } else {
        showMessage(tr("UploadDoneMsg1"));
    }
    awaited_.await(watchDevMgr_->parseDLBinFileToGetUploadRunIndex(insertedCount_));
    view_->setBackHidden(false);
    view_->setBarHidden(true);
}

void StridoRunUploadWindowController::uploadProgress(std::int64_t bytes) {
    uploadTotalSize_ += bytes;
    // The bytes sent include the form's framing around the archive, so the count passes the archive's
    // size at the end: everything from 100 on means the service has it all and is answering.
    const std::uint64_t total = watchWebMgr_->uploadBinSize();
    const int percent = total > 0 ? static_cast<int>(static_cast<double>(uploadTotalSize_) / total * 100.0) : 0;
    showMessage(percent >= 100 ? tr("GetResponse") : tr("Uploading"));
    view_->setProgress(100.0, std::min(percent, 100));
}

void StridoRunUploadWindowController::downloadProgress(std::int64_t bytes) {
    downloadTotalSize_ += bytes;
    view_->setMessageHidden(false);
    // A resumed update downloads the same firmware as a fresh one, and says so the same way.
    if (watchMode_ == TarnicWatchModeUpdateFW || watchMode_ == TarnicWatchModeDownloadFW) {
        view_->setMessage(formatText(tr("DownloadFW"), downloadTotalSize_));
    } else if (watchMode_ == TarnicWatchModeDownloadTool) {
        view_->setMessage(tr("DownloadTool"));
    }
}

// ---- leaving -----------------------------------------------------------------------------------------

void StridoRunUploadWindowController::backBtnFun() {
    if (watchMode_ == TarnicWatchModeDownloadTool || watchMode_ == TarnicWatchModeDownloadFW) {
        app_.handOver(WindowRequest{kLoginWindowNib});
    } else {
        app_.handOver(WindowRequest{kSyncWindowNib});
    }
}

void StridoRunUploadWindowController::closeBtnFun() { app_.terminate(); }

}  // namespace strido
