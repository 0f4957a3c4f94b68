#pragma once

#include "app/alert.h"
#include "app/awaited_request.h"
#include "app/login_view.h"
#include "app/probe.h"
#include "app/window_controller.h"
#include "core/main_loop.h"
#include "device/tarnic_device_delegate.h"
#include "web/tarnic_web_delegate.h"

#include <memory>
#include <string>

namespace strido {

class StridoRunAppDelegate;

// Everything between start-up and the sync window: the tool check, finding the watch and reading its
// identity (with a boot-loader probe when it does not answer), the firmware check, the offer to resume
// an interrupted firmware update, and the sign-in. Each step follows from the result codes the device
// and web managers report; timers and delays run on the main loop, so the whole workflow also runs in
// virtual time.
class StridoRunLogingWindowController : public WindowController,
                                        public TarnicDeviceDelegate,
                                        public TarnicWebDelegate {
public:
    static constexpr double kQueryWatchdog = 1.5;
    static constexpr double kLoginDelay = 2.0;
    static constexpr double kWarningDelay = 0.3;
    static constexpr double kResumeDelay = 0.5;

    // Stores the tool-check choice first, then loads the window.
    StridoRunLogingWindowController(StridoRunAppDelegate& app, const std::string& windowNibName,
                                    bool checkToolVersion);
    ~StridoRunLogingWindowController() override;

    LoginView& window() const override { return *view_; }
    void windowDidLoad() override;
    void updateViewIntAndChinaServer();

    // Actions.
    void loginBtnFun();
    void passwordTextFileEndBtnFun();
    void intAndChinaBtnFun();
    void closeBtnFun();

    // Workflow steps.
    void doCheckDeviceInfo();
    void checkDeviceInfoOnceShown();
    void queryDeviceInfo();
    void checkBootloader();
    void doCheckFWNewVersion();
    void doAutoLoginAfterCheckTool();
    void doLoginWithAnimation();
    void login();
    void doReryUpgradeFirmware();
    void showSyncWindow();

    // Messages.
    void showNoDeviceMsg();
    void showNoDevice();
    void showMoreDevice();
    void showNetWorkFail();
    void showNetWorkTimeOut();

    // Delegate callbacks.
    void actionResultOfTarnicWeb(int action, int errorCode) override;
    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override;

    // Alert completion handlers: the three offers with whether they are taken, the watch-not-answering
    // alert with its button.
    void checkToolAlertDidEnd(bool take);
    void checkFWAlertDidEnd(bool take);
    void RetryTryFWDidEnd(bool resume);
    void alertDidEnd(int returnCode);

    bool bCheckToolVersion() const { return bCheckToolVersion_; }
    bool bDoAutoLogin() const { return bDoAutoLogin_; }
    bool bQueryDeviceDone() const { return bQueryDeviceDone_; }

private:
    void after(double seconds, void (StridoRunLogingWindowController::*step)());
    void showAlert(const Alert& alert, void (StridoRunLogingWindowController::*handler)(int));
    void ask(const Alert& alert, AlertQuestion question, void (StridoRunLogingWindowController::*handler)(bool));
    void endSheet();
    // Whether both fields hold something to sign in with.
    bool hasCredentials() const;
    void launchSequenceToolChecked();
    void launchSequenceFirmwareChecked();

    std::unique_ptr<LoginView> view_;
    const bool bCheckToolVersion_;
    bool bDoAutoLogin_ = false;
    bool bQueryDeviceDone_ = false;
    bool bRetryUpgradeSyncTimeDone_ = false;
    bool bLoginToUpdatwFW_ = false;
    bool bRetryUpgradeFW_ = false;
    // The request the watch detection waits for: the identity query, then the boot-loader probe's
    // handshake. A report of any other (a detection that has moved on or started again) is ignored.
    AwaitedRequest awaited_;
    // The detection's one probe: the identity query, then the boot-loader probe.
    Probe detection_;
};

}  // namespace strido
