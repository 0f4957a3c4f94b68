#pragma once

#include "app/awaited_request.h"
#include "app/job_result.h"
#include "app/pending_step.h"
#include "app/probe.h"
#include "app/progress_view.h"
#include "app/window_controller.h"
#include "app/window_request.h"
#include "device/tarnic_device_delegate.h"
#include "device/tarnic_firmware_file.h"
#include "update/tool_installer.h"
#include "web/tarnic_web_delegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace strido {

class StridoRunAppDelegate;

// The window every long job runs in, in one of four modes (TarnicWatchMode): fetching the activity
// memory and uploading it, updating the watch's firmware (after a fresh check, or at once for an update
// the watch is stuck in), and downloading a new version of this program. One message line, one bar, a
// back button; each step follows from the device and web managers' reports.
class StridoRunUploadWindowController : public WindowController,
                                        public TarnicDeviceDelegate,
                                        public TarnicWebDelegate {
public:
    static constexpr double kStartDelay = 0.5;
    static constexpr double kQueryInfoCheck = 2.5;
    static constexpr double kSyncTimeCheck = 1.5;
    static constexpr double kSyncTimeRecheck = 2.5;
    static constexpr int kQueryAttempts = 3;
    static constexpr int kFirmwareRetries = 5;
    // One 32 KiB block of the activity memory at 460800 baud.
    static constexpr double kSecondsPerFetchBlock = 0.71;

    // The strings key of the window's words for a firmware file it refused.
    static const char* firmwareFileKey(TarnicFirmwareFile::Problem problem);
    // "LoadPercent" and, while blocks are left, the time they take.
    static std::string fetchMessage(int percent, double bytesLeft);

    // Stores the mode first, then loads the window (always "StridoRunUploadWindowController").
    StridoRunUploadWindowController(StridoRunAppDelegate& app, const std::string& windowNibName, int watchMode);
    ~StridoRunUploadWindowController() override;

    ProgressView& window() const override { return *view_; }
    void windowDidLoad() override;
    void updateViewIntAndChinaServer();

    // Device delegate.
    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override;
    void actionProgreseeOfTarnicDevice(TarnicRequest request, int action, double maxValue,
                                       double currentValue) override;
    // Web delegate.
    void actionResultOfTarnicWeb(int action, int errorCode) override;
    void uploadProgress(std::int64_t bytes) override;
    void downloadProgress(std::int64_t bytes) override;
    void uploadResult(const TarnicWebUploadResult& result) override;

    // Delayed steps.
    void doGetDeviceModelName();
    void doSyncFuntion();
    void doDownloadToolFuntion();
    // Downloads the new tool, or sends the user to the package manager that owns this one.
    void toolOwnerKnown(bool packageManaged);

    // Actions.
    void backBtnFun();
    void closeBtnFun();

    // Alert ends. A front end that will not write again (the command line, its retries used up) ends
    // the job as the last retry would.
    void RetryTryFWDidEnd(bool retry);
    void RetryTryFW5TimesDidEnd(int returnCode);

    int watchMode() const { return watchMode_; }
    // How the job ended. In a sync the job succeeds once the upload is answered; the run-index write
    // then follows.
    const JobResult& jobEnd() const { return jobEnd_; }
    // How the tool install of mode 2 ended, once it has (also when a package-managed program was sent
    // to its package manager); the command line reports it.
    const std::optional<ToolInstaller::Result>& toolInstallResult() const { return toolInstallResult_; }
    // Whether the watch took the handshake, so that it waits in its boot loader until the job lets it go.
    bool handshakeDone() const { return bSyncTimeDone_; }
    int retryUpgradeFWCount() const { return retryUpgradeFWCount_; }
    // How many firmware writes failed in this window (each raised the firmware alert).
    int firmwareWriteFailures() const { return firmwareWriteFailures_; }
    // A firmware file the front end already has (the command line's --file): the firmware modes write
    // it where they would download one, and mode 1 writes it whatever kind the last firmware check was
    // made for. Set before the window is shown.
    void setFirmwareFile(const std::string& path) { firmwareFile_ = path; }
    // Why the fetch's copy under backups/ was not kept, or nothing (also before a fetch ended).
    const std::string& backupProblem() const { return backupProblem_; }
    // How many activities the last upload added.
    unsigned insertedCount() const { return insertedCount_; }
    // Whether a firmware frame went to the watch, so that its firmware may be half-written.
    bool firmwareWriteBegan() const { return firmwareWriteBegan_; }
    // The two checks' retry counters, shared by every progress window of the process.
    static int queryInfoRetryCount();
    static int syncTimeRetryCount();

private:
    // The watch left unanswered every question of a probe.
    void identityUnanswered();
    void handshakeUnanswered();
    // The watch still runs the agent from the failed write, which does not answer a handshake.
    void resumeWithAgent();
    void showMessage(const std::string& text);
    void showEnd(const std::string& text);
    void afterHandshake();
    void startFirmwareDownload();
    // The file given by the front end, or else a download.
    void obtainFirmware();
    void writeFirmware(const std::string& path);
    void showFirmwareAlert();
    void refuseFirmwareFile();
    void rewriteRunIndex();
    void keepBackup();
    void installTool();
    bool canInstallTool();
    void toolInstallDidEnd(const ToolInstaller::Result& result);
    void endJob(JobResult::Kind kind, int action, int code);
    // The attempt under way is over: nothing of it is awaited, and no step of it runs.
    void endAttempt();

    std::unique_ptr<ProgressView> view_;
    int watchMode_;
    bool bSyncTimeDone_ = false;
    std::int64_t uploadTotalSize_ = 0;
    std::int64_t downloadTotalSize_ = 0;
    bool bGetDeviceModelName_ = false;
    int retryUpgradeFWCount_ = 0;
    int firmwareWriteFailures_ = 0;
    // How many activities the last upload inserted, for a repeated run-index write.
    unsigned insertedCount_ = 0;
    // The tool update being installed; going with the window leaves a copy under way to finish.
    std::unique_ptr<ToolInstaller> toolInstaller_;
    std::optional<ToolInstaller::Result> toolInstallResult_;
    JobResult jobEnd_;
    // The request of the watch the job waits for now.
    AwaitedRequest awaited_;
    // The job's pending steps: the next delayed step, or a probe of the watch's identity or handshake;
    // no more than one of them at a time.
    PendingStep next_;
    Probe identity_;
    Probe handshake_;
    std::string firmwareFile_;
    bool firmwareWriteBegan_ = false;
    std::string backupProblem_;
};

}  // namespace strido
