#include "window_states.h"

#include "app/login_alerts.h"
#include "app/strido_run_app_delegate.h"
#include "app/strido_run_loging_window_controller.h"
#include "app/strido_run_preference_window_controller.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "app/window_alerts.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"
#include "lang/format_text.h"
#include "lang/tarnic_language.h"
#include "ui/shell_window.h"
#include "web/tarnic_web_action.h"

#include <QApplication>
#include <QThread>

namespace strido {
namespace {

StridoRunSyncWindowController& sync(StridoRunAppDelegate& app) {
    return *app.currentWindow<StridoRunSyncWindowController>();
}
StridoRunUploadWindowController& progress(StridoRunAppDelegate& app) {
    return *app.currentWindow<StridoRunUploadWindowController>();
}
StridoRunPreferenceWindowController& preference(StridoRunAppDelegate& app) {
    return *app.currentWindow<StridoRunPreferenceWindowController>();
}
WindowView& view(StridoRunAppDelegate& app) { return app.windowController()->window(); }

void memoryAt(StridoRunAppDelegate& app, int percent) {
    app.m_TarnicMgr()->tarnicDeviceInfo().memoryUsage = percent;
    sync(app).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionQueryMemory, TarnicStatusOK);
}

void alert(StridoRunAppDelegate& app, const Alert& shown) { view(app).showAlert(shown, nullptr); }

std::string tr(const char* key) { return TarnicLanguage::get(key); }

void showAlert(LoginView& view, const Alert& alert) { view.showAlert(alert, nullptr); }

// The longest alert the program can be made to show: a text of thousands of words in the window's
// language. It must scroll, with its buttons on the window.
Alert longestAlert() {
    std::string text;
    while (text.size() < 60000) text += tr("CheckDeviceRetryUpgradeFWFail") + " ";
    return Alert{tr("Warning"), text, {tr("OK"), tr("Cancel")}};
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

const WindowRequest kSync{kSyncWindowNib};
const WindowRequest kPreference{kPreferenceWindowNib};
WindowRequest progressIn(int mode) { return {kProgressWindowNib, mode}; }

// The upload ends with the run-index write; shown without it, since no watch is attached.
void uploadDone(StridoRunAppDelegate& app, int inserted) {
    ProgressView& v = progress(app).window();
    v.setMessage(inserted > 0 ? formatText(tr("UploadDoneMsg2"), inserted) : tr("UploadDoneMsg1"));
    v.setBarHidden(true);
    v.setBackHidden(false);
}

// The install runs a privileged copy, which the renderer does not start: the window shows what the
// controller shows at each of its ends.
void toolInstall(StridoRunAppDelegate& app, const char* key, bool ended) {
    ProgressView& v = progress(app).window();
    v.setBarHidden(true);
    v.setMessage(tr(key));
    v.setBackHidden(!ended);
}

}  // namespace

const std::vector<WindowState>& windowStates() {
    static const std::vector<WindowState> all = {
        {"sync-01-start", kSync, [](auto&) {}},
        {"sync-02-memory-50", kSync, [](auto& a) { memoryAt(a, 50); }},
        {"sync-03-memory-51", kSync, [](auto& a) { memoryAt(a, 51); }},
        {"sync-04-memory-71", kSync, [](auto& a) { memoryAt(a, 71); }},
        {"sync-05-memory-100", kSync, [](auto& a) { memoryAt(a, 100); }},
        {"sync-06-white-watch", kSync,
         [](auto& a) {
             a.m_TarnicMgr()->tarnicDeviceInfo().eDeviceName = TarnicDeviceKA31;
             sync(a).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionQueryInfo, TarnicStatusOK);
             memoryAt(a, 30);
         }},
        {"sync-07-erase-confirm", kSync,
         [](auto& a) {
             memoryAt(a, 45);
             sync(a).deleteBtnFun();
         }},
        {"sync-08-erasing", kSync,
         [](auto& a) {
             memoryAt(a, 45);
             sync(a).window().setErasing(true);
         }},
        {"sync-09-erased", kSync,
         [](auto& a) {
             memoryAt(a, 45);
             sync(a).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionEraseMemory, TarnicStatusOK);
         }},
        {"sync-10-no-device", kSync, [](auto& a) { sync(a).showNoDeviceMsg(); }},
        {"sync-11-watch-plugged-in", kSync,
         [](auto& a) { sync(a).deviceConnectState("SLAB_USBtoUART", true); }},

        {"progress-sync-01-start", progressIn(TarnicWatchModeSync), [](auto&) {}},
        {"progress-sync-02-fetch", progressIn(TarnicWatchModeSync),
         [](auto& a) {
             progress(a).window().setBarHidden(false);
             progress(a).actionProgreseeOfTarnicDevice(kNoTarnicRequest, TarnicActionFetchData, 8388608, 4194304);
         }},
        {"progress-sync-03-uploading", progressIn(TarnicWatchModeSync),
         [](auto& a) {
             progress(a).window().setBarHidden(false);
             progress(a).uploadProgress(1000);
         }},
        {"progress-sync-04-done", progressIn(TarnicWatchModeSync), [](auto& a) { uploadDone(a, 2); }},
        {"progress-sync-05-done-nothing-new", progressIn(TarnicWatchModeSync), [](auto& a) { uploadDone(a, 0); }},
        {"progress-sync-06-fetch-failed", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionFetchData, TarnicStatusFail); }},
        {"progress-sync-07-no-answer", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionSyncTime, TarnicStatusFail); }},
        {"progress-sync-08-upload-refused", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebUploadFail, 500); }},
        {"progress-sync-09-validate-refused", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebValidateFail, 403); }},
        {"progress-sync-10-server-fail", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebConnectFail, -1); }},
        {"progress-sync-11-server-timeout", progressIn(TarnicWatchModeSync),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebTimeOut, -1); }},
        // The repository's stand-in agent, refused as it is for a real watch: the longest message.
        {"progress-sync-12-agent-refused", progressIn(TarnicWatchModeSync),
         [](auto& a) { a.m_TarnicMgr()->downLoadBinData(); }},

        {"progress-fw-01-start", progressIn(TarnicWatchModeUpdateFW), [](auto&) {}},
        {"progress-fw-02-download", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) { progress(a).downloadProgress(524288); }},
        {"progress-fw-03-writing", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) {
             progress(a).window().setBarHidden(false);
             progress(a).actionProgreseeOfTarnicDevice(kNoTarnicRequest, TarnicActionUpdateFW, 1000, 420);
         }},
        {"progress-fw-04-done", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) { progress(a).actionProgreseeOfTarnicDevice(kNoTarnicRequest, TarnicActionUpdateFW, 1000, 1000); }},
        {"progress-fw-05-write-failed", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) { progress(a).actionResultOfTarnicDevice(kNoTarnicRequest, TarnicActionUpdateFW, TarnicStatusFail); }},
        {"progress-fw-06-sixth-failure", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) { alert(a, window_alerts::withOk("EmptyTitle", tr("RetryUpgradeFWFail5Times"))); }},
        {"progress-fw-07-download-failed", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebFWDownloadFail, 404); }},
        // The firmware check was made for the other kind of watch than the one attached now.
        {"progress-fw-08-other-watch", progressIn(TarnicWatchModeUpdateFW),
         [](auto& a) {
             progress(a).window().setMessage(tr("FWForOtherWatch"));
             progress(a).window().setBackHidden(false);
         }},

        {"progress-tool-01-start", progressIn(TarnicWatchModeDownloadTool), [](auto&) {}},
        {"progress-tool-02-download", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { progress(a).downloadProgress(65536); }},
        {"progress-tool-03-installing", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "InstallingTool", false); }},
        {"progress-tool-04-installed", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "ToolInstalled", false); }},
        {"progress-tool-05-rights-refused", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "DownloadToolAuthFail", true); }},
        {"progress-tool-06-no-program-in-archive", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "InstallToolNoApp", true); }},
        {"progress-tool-07-damaged-archive", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "InstallToolBadArchive", true); }},
        {"progress-tool-08-not-installed", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "InstallToolNotInstalled", true); }},
        {"progress-tool-09-copy-failed", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { toolInstall(a, "InstallToolFail", true); }},
        {"progress-tool-10-download-failed", progressIn(TarnicWatchModeDownloadTool),
         [](auto& a) { progress(a).actionResultOfTarnicWeb(TarnicWebToolDownloadFail, 404); }},

        // Opened with the service out of reach: the download fails at once.
        {"progress-resume-00-server-unreachable", progressIn(TarnicWatchModeDownloadFW), [](auto&) {}},
        {"progress-resume-01-download", progressIn(TarnicWatchModeDownloadFW),
         [](auto& a) { progress(a).downloadProgress(524288); }},
        {"progress-resume-02-writing", progressIn(TarnicWatchModeDownloadFW),
         [](auto& a) {
             progress(a).window().setBackHidden(true);
             progress(a).window().setBarHidden(false);
             progress(a).actionProgreseeOfTarnicDevice(kNoTarnicRequest, TarnicActionUpdateFW, 1000, 700);
         }},
        {"progress-resume-03-done", progressIn(TarnicWatchModeDownloadFW),
         [](auto& a) { progress(a).actionProgreseeOfTarnicDevice(kNoTarnicRequest, TarnicActionUpdateFW, 1000, 1000); }},

        {"preference-01-start", kPreference, [](auto&) {}},
        {"preference-02-white-watch", kPreference, [](auto& a) { preference(a).window().setBackground("Preference_W"); }},
        {"preference-03-tool-offer", kPreference,
         [](auto& a) {
             alert(a, window_alerts::withOkCancel("NewVerTitle", formatText(tr("NewVerMsg"), "1.2.0")));
         }},
        {"preference-04-tool-latest", kPreference,
         [](auto& a) {
             alert(a, window_alerts::withOk("EmptyTitle", formatText(tr("LastVersion"), "1.0.0")));
         }},
        {"preference-05-firmware-offer", kPreference,
         [](auto& a) {
             alert(a, window_alerts::withOkCancel("NewFwVerTitle", formatText(tr("NewFwVerMsg"), "1.00.21")));
         }},
        {"preference-06-firmware-latest", kPreference,
         [](auto& a) { alert(a, window_alerts::withOk("EmptyTitle", tr("FWLastVersion"))); }},
        {"preference-07-server-fail", kPreference,
         [](auto& a) { preference(a).actionResultOfTarnicWeb(TarnicWebConnectFail, -1); }},
        {"preference-08-server-timeout", kPreference,
         [](auto& a) { preference(a).actionResultOfTarnicWeb(TarnicWebTimeOut, -1); }},
        {"preference-09-no-device", kPreference, [](auto& a) { preference(a).showPortFailMsg(); }},
    };
    return all;
}

const std::vector<LoginState>& loginStates() {
    namespace alerts = login_alerts;
    static const std::vector<LoginState> all = {
        {"01-start", [](auto&, auto&) {}},
        {"02-typed",
         [](auto&, auto& v) {
             v.setAccount("runner@stridorun.example");
             v.setPassword("demo-password");
         }},
        {"03-china-server", [](auto& c, auto&) { c.intAndChinaBtnFun(); }},
        {"04-signing-in",
         [](auto&, auto& v) {
             v.setAccount("runner@stridorun.example");
             v.setPassword("demo-password");
             v.setSigningIn(true);
         }},
        {"05-tool-offer", [](auto&, auto& v) { showAlert(v, alerts::toolUpdateOffer("1.2.0")); }},
        {"06-firmware-offer", [](auto&, auto& v) { showAlert(v, alerts::firmwareUpdateOffer("1.00.21")); }},
        {"07-refused-400", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(400)); }},
        {"08-refused-401", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(401)); }},
        {"09-refused-403", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(403)); }},
        {"10-refused-500", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(500)); }},
        {"11-server-fail", [](auto& c, auto&) { c.showNetWorkFail(); }},
        {"12-server-timeout", [](auto& c, auto&) { c.showNetWorkTimeOut(); }},
        {"13-more-device", [](auto& c, auto&) { c.showMoreDevice(); }},
        {"14-resume-offer", [](auto&, auto& v) { showAlert(v, alerts::resumeFirmwareUpdateOffer("KB42")); }},
        {"15-not-answering", [](auto& c, auto&) { c.showNoDeviceMsg(); }},
        {"16-no-device", [](auto& c, auto&) { c.showNoDevice(); }},
        {"17-longest-alert", [](auto&, auto& v) { showAlert(v, longestAlert()); }},
        {"18-tool-offer-of-5000-words",
         [](auto&, auto& v) {
             std::string version;
             for (int i = 0; i < 5000; ++i) version += "word ";
             showAlert(v, alerts::toolUpdateOffer(version));
         }},
    };
    return all;
}

int forEachWindowState(MainLoop& loop, const std::string& language,
                       const std::function<bool(const std::string& name, ShellWindow& shell)>& visit) {
    int visited = 0;
    for (const LoginState& state : loginStates()) {
        ShellWindow shell;
        StridoRunAppDelegate delegate(loop, shell);
        delegate.createServices();
        StridoRunLogingWindowController controller(delegate, kLoginWindowNib, false);
        controller.showWindow();
        settle();
        state.apply(controller, controller.window());
        settle();
        ++visited;
        if (!visit("login-" + language + "-" + state.name, shell)) return visited;
    }
    for (const WindowState& state : windowStates()) {
        ShellWindow shell;
        StridoRunAppDelegate delegate(loop, shell);
        delegate.createServices();
        delegate.handOver(state.window);
        settle();
        state.apply(delegate);
        settle();
        ++visited;
        if (!visit(state.file + "-" + language, shell)) return visited;
    }
    return visited;
}

}  // namespace strido
