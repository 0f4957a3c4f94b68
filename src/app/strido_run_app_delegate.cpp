/*
 * Owns the process's shared services, the window on screen and the windows it replaced. It drives
 * start-up, window hand-overs, sleep and termination. Launch starts a background sweep of old
 * update folders, makes the services and shows the login window, with the port scan deferred to
 * the first paint. Quit signals and sleep go through JobStop so that a fetch under way ends in
 * order, and two flags carry the sleep's outcome to the wake handler. A LifeToken keeps scheduled
 * callbacks from running once the delegate is gone.
 */
#include "app/strido_run_app_delegate.h"

#include "app/job_stop.h"
#include "app/watch_job_locks.h"
#include "app/strido_run_loging_window_controller.h"
#include "app/strido_run_preference_window_controller.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
#include "core/call_thread.h"
#include "core/log.h"
#include "core/resource_paths.h"
#include "platform/logind_inhibitor.h"
#include "platform/system_sleep_watcher.h"
#include "serial/serial_port_manager.h"
#include "update/admin_authentication.h"
#include "update/built_in_update_key.h"
#include "update/child_process.h"
#include "update/relaunch_command.h"
#include "update/stale_update_folders.h"
#include "update/tool_installer.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace strido {

StridoRunAppDelegate::StridoRunAppDelegate(MainLoop& loop, WindowHost& host, SleepWatchStarter followSleep)
    : loop_(loop),
      host_(host),
      jobLocks_(std::make_unique<WatchJobLocks>(std::make_unique<LogindInhibitor>(loop))),
      services_(loop, followSleep ? std::move(followSleep) : followSleepEndingFetch()),
      bundlePath_(ToolInstaller::runningAppFolder()),
      installsUpdates_(updateKeyBuiltIn()),
      launcher_(ChildProcess::startDetached) {}

StridoRunAppDelegate::~StridoRunAppDelegate() {
    // Ending the life token first keeps scheduled steps and after-paint callbacks from touching
    // members while they are torn down.
    life_.end();
    applicationWillTerminate();
}

void StridoRunAppDelegate::applicationDidFinishLaunching() {
    std::error_code noTemp;
    const auto temp = std::filesystem::temp_directory_path(noTemp);
    // Without a temp folder, no sweep runs and no housekeeping thread is made.
    if (!noTemp) {
        // Each folder left is a whole copy of the program: removing one would hold up the first window.
        housekeeping_ = std::make_unique<CallThread>(loop_.handle());
        // The folder and the current time are captured by value, so the thread reads nothing of
        // the delegate.
        housekeeping_->run([folder = temp.string(), now = std::chrono::system_clock::now()] {
            removeStaleUpdateFolders(folder, now);
        });
    }
    // Scanning the system's serial devices costs more than drawing the window, and the window needs no
    // port to show: the list is made once it is on screen, or when the window asks for it before then.
    services_.listPortsOnFirstUse();
    services_.makeAll();
    windowController_ = std::make_unique<StridoRunLogingWindowController>(*this, kLoginWindowNib, true);
    windowController_->showWindow();
    host_.afterFirstPaint([this, life = life_.watch()] {
        // Skipped if the delegate is gone by the time of the paint, or if no port manager was
        // made.
        if (life.alive() && serialPortManager() != nullptr) serialPortManager()->start();
    });
}

void StridoRunAppDelegate::createServices() {
    services_.makeAll();
    services_.ports().start();
}

SleepWatchStarter StridoRunAppDelegate::followSleepEndingFetch() {
    return [this](MainLoop& loop, SleepWatch::Handler willSleep, SleepWatch::Handler didWake) {
        return SystemSleepWatcher::follow(
            loop, [this, willSleep = std::move(willSleep)] { systemWillSleep(willSleep); },
            [this, didWake = std::move(didWake)] { systemDidWake(didWake); });
    };
}

void StridoRunAppDelegate::applicationWillTerminate() {
    // Closing every port ends the read loops' hand-overs before the loop they post to goes away.
    if (SerialPortManager* ports = serialPortManager()) ports->applicationWillTerminate();
    // The pending stops are dropped before the windows and services their callbacks reach.
    quitStop_.reset();
    sleepStop_.reset();
    jobLocks_->release();
    retired_.clear();
    windowController_.reset();
    services_.tearDown();
}

void StridoRunAppDelegate::handOver(const WindowRequest& next) {
    Log::line("Window hand-over to " + next.nibName +
              (next.mode >= 0 ? " in mode " + std::to_string(next.mode) : std::string()));
    // The host may refuse the hand-over; the current window then stays on screen.
    if (!host_.handOverReached(next)) return;
    std::unique_ptr<WindowController> window = makeWindow(next);
    // retired_ holds every window replaced since the last pass. The scheduled clear frees them all
    // at once, unless the delegate has ended by then.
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
    // Captures the host rather than this, so the step never reads the delegate's members.
    loop_.schedule(0.0, [&host = host_] { host.terminate(); });
}

void StridoRunAppDelegate::terminateAfterJob(int signal) {
    // Once a stop is under way, further signals do nothing.
    if (quitStop_) return;
    Log::format("Signal %d: ending the job in order, then the program", signal);
    quitStop_ = std::make_unique<JobStop>(*this, [this] { terminate(); });
    quitStop_->start();
}

void StridoRunAppDelegate::systemWillSleep(const std::function<void()>& closePorts) {
    const bool stopping = sleepStop_ && !sleepStop_->finished();
    // Ports close at once unless a fetch is under way in the upload window and no quit or sleep
    // stop is still running.
    if (stopping || quitStop_ || !jobLocks_->fetchUnderWay() ||
        currentWindow<StridoRunUploadWindowController>() == nullptr) {
        closePorts();
        return;
    }
    Log::line("Sleep: the fetch ends in order before the port closes");
    // The stop's end decides the outcome. If a wake came meanwhile, the ports stay open and the
    // sync window returns. Otherwise the ports close and the next wake opens the sync window.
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
    // Ports reopen on every wake, even while the fetch's stop is still running. wokeDuringStop_
    // then tells that stop's end not to close them.
    reopenPorts();
    if (sleepStop_ && !sleepStop_->finished()) {
        wokeDuringStop_ = true;
        return;
    }
    // Only a wake after a sleep that stopped a fetch hands over to the sync window. The flag is
    // reset so that one sleep gives one hand-over.
    if (!syncWindowOnWake_) return;
    syncWindowOnWake_ = false;
    handOver(WindowRequest{kSyncWindowNib});
}

void StridoRunAppDelegate::closeWindow() { windowController_.reset(); }

void StridoRunAppDelegate::relaunchAfterDelay(float delay) {
    // In a build tree bundlePath_ is empty, so the running executable is started again instead.
    const std::string program = bundlePath_.empty() ? executablePath() : bundlePath_ + "/" + ToolInstaller::kDesktopProgram;
    if (!launcher_(relaunchCommand(delay, program))) {
        Log::line("Could not start " + program + " again; start it by hand.");
    }
    // The application ends even when the launch fails; the failure is only logged.
    terminate();
}

void StridoRunAppDelegate::setM_adminAuth(std::unique_ptr<AdminAuthentication> adminAuth) {
    services_.setAdminAuth(std::move(adminAuth));
}

}  // namespace strido
