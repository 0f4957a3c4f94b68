#pragma once

#include "app/awaited_request.h"
#include "app/job_result.h"
#include "app/preference_view.h"
#include "app/probe.h"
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

    StridoRunPreferenceWindowController(StridoRunAppDelegate& app, const std::string& windowNibName);
    ~StridoRunPreferenceWindowController() override;

    PreferenceView& window() const override { return *view_; }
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
    void showPortFailMsg();

    // Delegate callbacks.
    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override;
    void actionResultOfTarnicWeb(int action, int errorCode) override;
    void deviceConnectState(const std::string& name, bool state) override;

    // Alert ends: whether the offered update is taken.
    void alertDidEnd(bool take);
    void checkFWAlertDidEnd(bool take);

    // Unanswered identity checks, shared by every preference window of the process.
    static int queryRetryCount();
    // How the last check ended, for a front end with nobody to read its alerts (the command line):
    // Succeeded once the web service answered it, or the web or device report that ended it (a watch
    // that answers nothing is a failed identity query). An HTTP error answer to a check ends it too,
    // though the window shows nothing for it. A check that hands over to the progress window stays
    // Running; the application's hand-over says where it went.
    const JobResult& jobEnd() const { return checkEnd_; }

private:
    void setBackgroundByWatchKind();
    void endCheck(JobResult::Kind kind, int action, int code);
    // Two identity queries unanswered: a watch in its boot loader still answers the clock probe.
    void probeBootLoader();

    std::unique_ptr<PreferenceView> view_;
    // The firmware check's identity query, then its boot-loader probe's handshake.
    AwaitedRequest awaited_;
    // The identity query of a re-plugged watch, which only the background follows.
    AwaitedRequest replugQuery_;
    JobResult checkEnd_;
    // The identity read before a firmware check, then the clock probe when it stays unanswered.
    Probe identity_;
    Probe clockProbe_;
};

}  // namespace strido
