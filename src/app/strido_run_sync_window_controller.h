#pragma once

#include "app/awaited_request.h"
#include "app/probe.h"
#include "app/sync_view.h"
#include "app/window_controller.h"
#include "device/tarnic_device_delegate.h"

#include <memory>
#include <string>

namespace strido {

class StridoRunAppDelegate;

// The main window after sign-in: how full the watch's activity memory is, and the way to sync, erase,
// the preferences, logout and close. It follows the watch being unplugged and plugged in again while it
// is on screen; it is the device manager's delegate while it lives, never the web manager's.
class StridoRunSyncWindowController : public WindowController, public TarnicDeviceDelegate {
public:
    static constexpr double kFullBarWidth = 222.0;
    static constexpr double kReplugDelay = 1.0;
    static constexpr double kQueryWatchdog = 1.5;
    static constexpr double kMemoryFollowUp = 0.5;
    static constexpr double kEraseWatchdog = 30.0;
    static constexpr double kWarningDelay = 0.3;

    // The memory bar's colour for a usage percentage.
    static CalibratedColor memoryUsageColor(int percent);

    StridoRunSyncWindowController(StridoRunAppDelegate& app, const std::string& windowNibName);
    ~StridoRunSyncWindowController() override;

    SyncView& window() const override { return *view_; }
    void windowDidLoad() override;
    void updateViewIntAndChinaServer();

    // Actions.
    void syncWatchBtnFun();
    void prefrenceBtnFun();
    void logoutBtnFun();
    void deleteBtnFun();
    void closeBtnFun();

    // Memory display.
    void calcMemoryUsageColorWellSize(int percent);
    void resetMemoryUsageColorWell();
    void showImpossibleMemoryUsage();
    // The notice that stays while nothing else is said: a backups folder that takes no copies.
    void showBackupsNotice();

    // Device follow-up.
    void deviceConnectState(const std::string& name, bool state) override;
    void doQueryDeviceInfo();
    void queryDeviceInfo();
    void doQueryMemory();

    // Erase.
    void deleteDataAlertDidEnd(bool erase);
    void queryEraseMemoryDone();

    // Messages.
    void showPortFailMsg();
    void showNoDeviceMsg();

    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override;

    bool bQueryDeviceDone() const { return bQueryDeviceDone_; }
    bool bEraseMemoryDone() const { return bEraseMemoryDone_; }

private:
    void setBackgroundByWatchKind();

    std::unique_ptr<SyncView> view_;
    bool bQueryDeviceDone_ = false;
    bool bEraseMemoryDone_ = false;
    // The identity read after a re-plug, and the erase: each waits for its answer and warns without it.
    Probe identity_;
    Probe erase_;
    // The request of the watch the window waits for now: the last one it made.
    AwaitedRequest awaited_;
};

}  // namespace strido
