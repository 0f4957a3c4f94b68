#pragma once

#include "app/window_controller.h"
#include "device/tarnic_device_delegate.h"
#include "web/tarnic_web_delegate.h"

#include <memory>
#include <string>

namespace strido {

class StridoRunAppDelegate;

// On-demand checks for a newer version of this program and newer watch firmware, and the way into
// either update in the progress window. Before a firmware check the watch's identity is read again; a
// watch that no longer tells it but still answers the clock probe sits in its boot loader, and goes
// straight to the firmware download and write.
class StridoRunPreferenceWindowController : public WindowController,
                                            public TarnicDeviceDelegate,
                                            public TarnicWebDelegate {
public:
    static constexpr double kFirstQueryCheck = 1.5;
    static constexpr double kSecondQueryCheck = 1.0;
    static constexpr double kProbeCheck = 2.0;
    static constexpr double kReplugDelay = 1.0;

    // How the last check ended, for a front end with nobody to read its alerts (the command line): the
    // web or device report that ended it. An HTTP error answer to a check ends it too, though the window
    // shows nothing for it. A check that hands over to the progress window stays Running; the
    // application's hand-over says where it went.
    struct CheckEnd {
        enum Kind { Running, Answered, WebFailed, NoWatch };
        Kind kind = Running;
        int action = -1;
        int code = 0;
    };

    StridoRunPreferenceWindowController(StridoRunAppDelegate& app, const std::string& windowNibName);
    ~StridoRunPreferenceWindowController() override;

    void windowDidLoad() override;
    void updateViewIntAndChinaServer();

    // Actions.
    void checkToolVersion();
    void updateFW();
    void backBtnFun();
    void closeBtnFun();

    // Steps.
    void updateFWWindow();
    void doQueryDeviceInfo();
    void queryDeviceInfo();
    void checkSyncTime();
    void showPortFailMsg();

    // Delegate callbacks.
    void actionResultOfTarnicDevice(int action, int status) override;
    void actionResultOfTarnicWeb(int action, int errorCode) override;
    void deviceConnectState(const std::string& name, bool state) override;

    // Alert ends.
    void alertDidEnd(int returnCode);
    void checkFWAlertDidEnd(int returnCode);

    // Unanswered identity checks, shared by every preference window of the process.
    static int queryRetryCount();
    const CheckEnd& checkEnd() const { return checkEnd_; }

private:
    void setBackgroundByWatchKind();
    void endCheck(CheckEnd::Kind kind, int action, int code);

    bool bQueryDeviceDone_ = false;
    bool bQueryDeviceDone2_ = false;
    bool bSyncTimeDone_ = false;
    CheckEnd checkEnd_;
};

}  // namespace strido
