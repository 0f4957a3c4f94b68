#include "cli/watch_session.h"

#include "cli/interruption.h"
#include "cli/watch_failure.h"

#include "app/port_problem.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace strido {
namespace {

constexpr double kInfoCheckSeconds = 2.5;
constexpr double kSyncCheckSeconds = 2.5;
constexpr double kMemoryCheckSeconds = 4.0;
constexpr double kEraseWatchdogSeconds = 30.0;
constexpr double kOpenSeconds = 3.0;
// The fetch reports before every retry of a failed block, so its retries never go without a report
// for as long as the stall rule allows: the fetch's own verdict, naming the block, comes first.
static_assert(TarnicManager::kAckTimeout + TarnicManager::kDrainLimitSeconds < TarnicManager::kStallSeconds);

}  // namespace

WatchSession::WatchSession(EventLoop& loop, TarnicManager& manager) : loop_(loop), manager_(manager) {
    manager_.setTarnicDelegate(this);
}

WatchSession::~WatchSession() {
    if (manager_.tarnicDelegate() == this) manager_.setTarnicDelegate(nullptr);
}

// No permission and a port held by another program get the windows' own words, which say what mends it.
Outcome WatchSession::checkPortUsable(const std::string& path) const {
    const auto refused = [&path](int error) {
        return Outcome::failure(ExitPortUnavailable, Utf8Text::withoutIsolation(portProblemText(error, path)));
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EBUSY) return refused(error);
        return Outcome::failure(ExitPortUnavailable, "Cannot open the watch's port " + path + ": " + std::strerror(error));
    }
    Outcome outcome;
    if (::isatty(fd) != 1) {
        outcome = Outcome::failure(ExitPortUnavailable, path + " is not a serial device.");
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        outcome = refused(EBUSY);
    }
    ::close(fd);
    return outcome;
}

bool WatchSession::portInUse() const {
    for (const auto& port : manager_.serialPortManager()->availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        const int fd = ::open(port->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EBUSY) return true;
            continue;
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (locked) return true;
    }
    return false;
}

Outcome WatchSession::open() {
    const long watches = manager_.connectDeviceNum();
    if (watches == 0) {
        return Outcome::failure(ExitNoWatch,
                                "No watch found. Plug the watch in with its USB cable; `stridorun-cli ports` lists what is attached.");
    }
    if (watches > 1) {
        return Outcome::failure(ExitNoWatch, "Found " + std::to_string(watches) +
                                                 " watches. Unplug all but one and try again.");
    }
    for (const auto& port : manager_.serialPortManager()->availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        if (const Outcome usable = checkPortUsable(port->path()); !usable.ok()) return usable;
        break;
    }
    if (!manager_.hasOpenedPort()) {
        manager_.openPort();
        if (!loop_.runUntil([this] { return manager_.hasOpenedPort(); }, kOpenSeconds)) {
            return Outcome::failure(ExitPortUnavailable, managerReason(manager_, "The watch's port could not be opened."));
        }
    }
    return Outcome::success();
}

std::optional<WatchSession::Report> WatchSession::awaitResult(TarnicRequest request, double seconds) {
    awaited_ = request;
    lastResult_.reset();
    loop_.runUntil([&] { return lastResult_.has_value(); }, seconds);
    awaited_ = kNoTarnicRequest;
    return lastResult_;
}

Outcome WatchSession::queryInfo() {
    for (int attempt = 0; attempt < 3 && !Interruption::requested(); ++attempt) {
        const auto result = awaitResult(manager_.queryDeviceInfo(), kInfoCheckSeconds);
        if (result && result->status == TarnicStatusOK) return Outcome::success();
    }
    if (Interruption::requested()) return interrupted("The watch was not asked for anything further.");
    return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
}

Outcome WatchSession::identify() {
    bootLoaderFound_ = false;
    const Outcome info = queryInfo();
    if (info.ok() || Interruption::requested()) return info;
    return probeBootLoader(info);
}

Outcome WatchSession::probeBootLoader(const Outcome& silent) {
    Log::line("No answer to the information query: probing the boot loader");
    if (!syncTime(1).ok()) return silent;
    bootLoaderFound_ = true;
    return Outcome::failure(ExitNoAnswer, "The watch is waiting in its boot loader.");
}

Outcome WatchSession::identifyOrAdvise(const std::optional<std::string>& unfinishedModel) {
    return advise(identify(), unfinishedModel);
}

Outcome WatchSession::adviseSilentWatch(const std::optional<std::string>& unfinishedModel) {
    bootLoaderFound_ = false;
    if (Interruption::requested()) return interrupted("The watch was not asked for anything further.");
    return advise(probeBootLoader(Outcome::failure(ExitNoAnswer, kWatchNoAnswer)), unfinishedModel);
}

Outcome WatchSession::advise(const Outcome& identified, const std::optional<std::string>& unfinishedModel) {
    if (!bootLoaderFound_) return identified;
    if (unfinishedModel) {
        const std::string model = unfinishedModel->empty() ? "" : " (" + *unfinishedModel + ")";
        return Outcome::failure(ExitNoAnswer, "The watch" + model +
                                                  " is waiting in its boot loader: a firmware update did not finish. "
                                                  "Keep it plugged in and run `stridorun-cli firmware --file FILE` "
                                                  "with the firmware file to finish the update.");
    }
    // No update of ours is unfinished, so the firmware in the watch is whole: the probe's own
    // handshake may even be what put the watch there.
    leaveBootLoader();
    return Outcome::failure(ExitNoAnswer,
                            "The watch did not answer, but its boot loader did; the watch has been sent back to its "
                            "firmware. Run this command again.");
}

Outcome WatchSession::interrupted(const std::string& what) {
    return Outcome::failure(Interruption::exitStatus(), "Interrupted. " + what);
}

Outcome WatchSession::queryMemory() {
    const auto result = awaitResult(manager_.queryDeviceMemory(), kMemoryCheckSeconds);
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    return Outcome::failure(ExitNoAnswer, "The watch did not report its memory usage. Check the cable and try again.");
}

Outcome WatchSession::erase() {
    const auto result = awaitResult(manager_.eraseAllFlashData(), kEraseWatchdogSeconds);
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    return Outcome::failure(ExitFailed,
                            "The watch did not confirm the erase, so its activities may still be there. Try again.");
}

Outcome WatchSession::syncTime(int attempts) {
    for (int attempt = 0; attempt < attempts && !Interruption::requested(); ++attempt) {
        // The handshake goes out kSyncTimeWait after the clock sentence; the check counts from then.
        const auto result = awaitResult(manager_.syncTime(), TarnicManager::kSyncTimeWait + kSyncCheckSeconds);
        if (!result) continue;
        if (result->status == TarnicStatusOK) return Outcome::success();
        return *bootLoaderEntryFailure(manager_, JobResult{JobResult::DeviceFailed, result->action, result->status});
    }
    if (Interruption::requested()) return interrupted("The watch was not asked for anything further.");
    return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
}

Outcome WatchSession::runTransfer(const std::function<TarnicRequest()>& start, int action, const char* label,
                                  ProgressDisplay& progress) {
    if (Interruption::requested()) return interrupted("Nothing was sent to the watch.");
    lastResult_.reset();
    progressAction_ = action;
    progressCurrent_ = -1;
    progressMax_ = 0;
    lastProgressAt_ = loop_.now();
    display_ = &progress;
    displayLabel_ = label;
    awaited_ = start();
    const auto complete = [this] { return progressMax_ > 0 && progressCurrent_ == progressMax_; };
    // Outlives this call: the manager may call back after the transfer ended for another reason.
    const auto stopped = std::make_shared<bool>(false);
    bool stopAsked = false;
    bool stalled = false;
    loop_.runUntil(
        [&] {
            if (lastResult_ && lastResult_->status == TarnicStatusFail) return true;
            if (complete() || *stopped) return true;
            if (Interruption::requested() && !stopAsked) {
                stopAsked = true;
                manager_.stopAfterExchange([stopped](const TarnicWatchState&) { *stopped = true; });
                return *stopped;
            }
            stalled = !stopAsked && loop_.now() - lastProgressAt_ > TarnicManager::kStallSeconds;
            return stalled;
        },
        24 * 3600.0);
    awaited_ = kNoTarnicRequest;
    progress.finish();
    display_ = nullptr;
    progressAction_ = -1;
    if (stopAsked && !complete()) return interrupted(std::string(label) + " stopped after the exchange in flight.");
    if (lastResult_ && lastResult_->status == TarnicStatusFail) return transferFailure(manager_, lastResult_->action, label);
    if (stalled) return transferStalled(manager_);
    return Outcome::success();
}

Outcome WatchSession::fetch(ProgressDisplay& progress) {
    if (Outcome transfer = runTransfer([this] { return manager_.downLoadBinData(); }, TarnicActionFetchData,
                                       "Fetching activities", progress);
        !transfer.ok()) {
        return transfer;
    }
    if (!manager_.isBinDataSizeCorrect()) {
        return Outcome::failure(ExitFailed, "The fetched file " + manager_.dlBinPath() +
                                                " is incomplete; plug the watch in again and retry.");
    }
    return Outcome::success();
}

void WatchSession::leaveBootLoader() { manager_.jumpAddress(); }

void WatchSession::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    if (request != awaited_ || awaited_ == kNoTarnicRequest) {
        Log::format("The watch's report for action %d belongs to request %llu, which nothing waits for; ignored",
                    action, static_cast<unsigned long long>(request));
        return;
    }
    lastResult_ = Report{action, status};
}

void WatchSession::actionProgreseeOfTarnicDevice(TarnicRequest request, int action, double maxValue,
                                                 double currentValue) {
    if (request != awaited_ || awaited_ == kNoTarnicRequest) return;
    lastProgressAt_ = loop_.now();
    if (action != progressAction_) return;
    progressMax_ = maxValue;
    progressCurrent_ = currentValue;
    if (display_ != nullptr) display_->update(displayLabel_, currentValue, maxValue);
}

}  // namespace strido
