#include "app/strido_run_app_delegate.h"

#include "app/job_stop.h"
#include "app/watch_job_locks.h"
#include "app/strido_run_loging_window_controller.h"
#include "app/strido_run_preference_window_controller.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "core/log.h"
#include "core/resource_paths.h"
#include "device/tarnic_manager.h"
#include "platform/dbus_user_notification_center.h"
#include "platform/logind_inhibitor.h"
#include "platform/system_sleep_watcher.h"
#include "serial/serial_port.h"
#include "serial/serial_port_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "update/admin_authentication.h"
#include "update/child_process.h"
#include "update/relaunch_command.h"
#include "update/stale_update_folders.h"
#include "update/tool_installer.h"
#include "web/tarnic_web_manager.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace strido {

StridoRunAppDelegate::StridoRunAppDelegate(MainLoop& loop, WindowHost& host)
    : loop_(loop),
      host_(host),
      jobLocks_(std::make_unique<WatchJobLocks>(std::make_unique<LogindInhibitor>())),
      bundlePath_(ToolInstaller::runningAppFolder()),
      launcher_(ChildProcess::startDetached) {}

StridoRunAppDelegate::~StridoRunAppDelegate() {
    life_.end();
    applicationWillTerminate();
}

void StridoRunAppDelegate::applicationDidFinishLaunching() {
    std::error_code noTemp;
    const auto temp = std::filesystem::temp_directory_path(noTemp);
    if (!noTemp) removeStaleUpdateFolders(temp.string(), std::chrono::system_clock::now());
    createServices();
    windowController_ = std::make_unique<StridoRunLogingWindowController>(*this, kLoginWindowNib, true);
    windowController_->showWindow();
}

void StridoRunAppDelegate::createServices() {
    setM_TarnicSettingMgr(std::make_unique<StridoRunSettingMgr>());
    const auto followSleep = [this](MainLoop& loop, SleepWatch::Handler willSleep, SleepWatch::Handler didWake) {
        return SystemSleepWatcher::follow(
            loop, [this, willSleep = std::move(willSleep)] { systemWillSleep(willSleep); },
            [this, didWake = std::move(didWake)] { systemDidWake(didWake); });
    };
    ports_ = std::make_unique<SerialPortManager>(loop_, SerialPortManager::Options::fromEnvironment(followSleep));
    // Without a session bus there is no desktop to notify; the device manager then shows nothing.
    notifications_ = DBusUserNotificationCenter::connectToSessionBus(loop_);
    setM_TarnicMgr(std::make_unique<TarnicManager>(loop_, ports_.get(), notifications_.get(),
                                                   applicationSupportDirectory().value_or(std::string{})));
    // The web manager reads the server choice and the tool version from the settings store made above.
    setM_TarnicWebMgr(std::make_unique<TarnicWebManager>(loop_, *m_TarnicSettingMgr_));
    setM_adminAuth(std::make_unique<AdminAuthentication>(loop_));
}

void StridoRunAppDelegate::applicationWillTerminate() {
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away.
    if (ports_) ports_->applicationWillTerminate();
    quitStop_.reset();
    sleepStop_.reset();
    jobLocks_->release();
    retired_.clear();
    windowController_.reset();
    // The web manager holds on to the settings store, so it goes first.
    m_TarnicWebMgr_.reset();
    m_TarnicMgr_.reset();
    ports_.reset();
    notifications_.reset();
    m_TarnicSettingMgr_.reset();
    m_adminAuth_.reset();
}

void StridoRunAppDelegate::handOver(const WindowRequest& next) {
    Log::line("Window hand-over to " + next.nibName +
              (next.mode >= 0 ? " in mode " + std::to_string(next.mode) : std::string()));
    if (!host_.handOverReached(next)) return;
    std::unique_ptr<WindowController> window = makeWindow(next);
    retired_.push_back(std::move(windowController_));
    loop_.schedule(0.0, [this, life = life_.watch()] {
        if (life.alive()) retired_.clear();
    });
    windowController_ = std::move(window);
    windowController_->showWindow();
}

std::unique_ptr<WindowController> StridoRunAppDelegate::makeWindow(const WindowRequest& request) {
    if (request.nibName == kSyncWindowNib) return std::make_unique<StridoRunSyncWindowController>(*this, request.nibName);
    if (request.nibName == kProgressWindowNib) {
        return std::make_unique<StridoRunUploadWindowController>(*this, request.nibName, request.mode);
    }
    if (request.nibName == kPreferenceWindowNib) {
        return std::make_unique<StridoRunPreferenceWindowController>(*this, request.nibName);
    }
    // Back to the login window after a logout or a job: the tool was checked at launch already.
    return std::make_unique<StridoRunLogingWindowController>(*this, kLoginWindowNib, false);
}

void StridoRunAppDelegate::terminate() {
    loop_.schedule(0.0, [&host = host_] { host.terminate(); });
}

void StridoRunAppDelegate::terminateAfterJob(int signal) {
    if (quitStop_) return;
    Log::format("Signal %d: ending the job in order, then the program", signal);
    quitStop_ = std::make_unique<JobStop>(*this, [this] { terminate(); });
    quitStop_->start();
}

void StridoRunAppDelegate::systemWillSleep(const std::function<void()>& closePorts) {
    const bool stopping = sleepStop_ && !sleepStop_->finished();
    if (stopping || quitStop_ || !jobLocks_->fetchUnderWay() ||
        currentWindow<StridoRunUploadWindowController>() == nullptr) {
        closePorts();
        return;
    }
    Log::line("Sleep: the fetch ends in order before the port closes");
    sleepStop_ = std::make_unique<JobStop>(*this, [this, closePorts] {
        if (wokeDuringStop_) {
            // The sleep was called off while the fetch ended: the ports stay open.
            wokeDuringStop_ = false;
            handOver(WindowRequest{kSyncWindowNib});
            return;
        }
        closePorts();
        syncWindowOnWake_ = true;
    });
    sleepStop_->start();
}

void StridoRunAppDelegate::systemDidWake(const std::function<void()>& reopenPorts) {
    reopenPorts();
    if (sleepStop_ && !sleepStop_->finished()) {
        wokeDuringStop_ = true;
        return;
    }
    if (!syncWindowOnWake_) return;
    syncWindowOnWake_ = false;
    handOver(WindowRequest{kSyncWindowNib});
}

void StridoRunAppDelegate::closeWindow() { windowController_.reset(); }

void StridoRunAppDelegate::relaunchAfterDelay(float delay) {
    const std::string program = bundlePath_.empty() ? executablePath() : bundlePath_ + "/" + ToolInstaller::kDesktopProgram;
    if (!launcher_(relaunchCommand(delay, program))) {
        Log::line("Could not start " + program + " again; start it by hand.");
    }
    terminate();
}

void StridoRunAppDelegate::setM_TarnicMgr(std::unique_ptr<TarnicManager> manager) {
    m_TarnicMgr_ = std::move(manager);
}

void StridoRunAppDelegate::setM_TarnicWebMgr(std::unique_ptr<TarnicWebManager> manager) {
    m_TarnicWebMgr_ = std::move(manager);
}

void StridoRunAppDelegate::setM_adminAuth(std::unique_ptr<AdminAuthentication> adminAuth) {
    m_adminAuth_ = std::move(adminAuth);
}

void StridoRunAppDelegate::setM_TarnicSettingMgr(std::unique_ptr<StridoRunSettingMgr> settings) {
    m_TarnicSettingMgr_ = std::move(settings);
}

}  // namespace strido
