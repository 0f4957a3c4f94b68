/*
 * Drives TarnicManager one request at a time over the CommandLoop. Each step issues a request,
 * stores its id in awaited_, and runs the loop until the delegate callbacks fill lastResult_ or
 * the progress fields, or a time bound passes. The session is the manager's delegate for its
 * lifetime and accepts reports only for the awaited request. identify falls back to a boot-loader
 * probe, advise turns that finding into guidance, and fetch adds signal and stall rules through
 * WatchJobGuard. Failures are worded through the watch_failure helpers.
 */
#include "cli/watch_session.h"

#include "cli/interruption.h"
#include "cli/watch_failure.h"
#include "cli/watch_job_guard.h"

#include "app/port_problem.h"
#include "app/strido_run_sync_window_controller.h"
#include "app/strido_run_upload_window_controller.h"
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

// The manager's own time-out answers a memory query; this only bounds a manager that never reports.
constexpr double kMemoryCheckSeconds = TarnicManager::kAckTimeout + 1.0;
constexpr double kOpenSeconds = 3.0;

}  // namespace

WatchSession::WatchSession(const CommandLoop& loop, TarnicManager& manager) : loop_(loop), manager_(manager) {
    manager_.setTarnicDelegate(this);
}

WatchSession::~WatchSession() {
    // Only clears the delegate if it is still this session, so a session that took over the
    // manager since then stays hooked.
    if (manager_.tarnicDelegate() == this) manager_.setTarnicDelegate(nullptr);
}

// No permission and a port held by another program get the windows' own words, which say what mends it.
Outcome WatchSession::checkPortUsable(const std::string& path) const {
    const auto refused = [&path](int error) {
        return Outcome::failure(ExitPortUnavailable, Utf8Text::withoutIsolation(portProblemText(error, path)));
    };
    // The port is opened only to probe it. O_NONBLOCK makes the open return at once rather than
    // wait on the line.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // Permission and busy errors get portProblemText's wording; any other errno is reported
        // with strerror.
        if (error == EACCES || error == EPERM || error == EBUSY) return refused(error);
        return Outcome::failure(ExitPortUnavailable, "Cannot open the watch's port " + path + ": " + std::strerror(error));
    }
    Outcome outcome;
    // A path that is not a terminal is refused. A non-blocking exclusive flock fails at once if
    // another process holds the lock, and that is worded as a busy port.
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
        // Only ports whose name contains kWatchPortName are looked at.
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        const int fd = ::open(port->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // EBUSY on open counts as held; any other open error skips that port.
            if (errno == EBUSY) return true;
            continue;
        }
        // Only a lock refusal with EWOULDBLOCK counts as held; any other flock error does not.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (locked) return true;
    }
    return false;
}

Outcome WatchSession::open() {
    // Exactly one watch must be attached; zero and more than one both end with ExitNoWatch.
    const long watches = manager_.connectDeviceNum();
    if (watches == 0) {
        return Outcome::failure(ExitNoWatch,
                                "No watch found. Plug the watch in with its USB cable; `stridorun-cli ports` lists what is attached.");
    }
    if (watches > 1) {
        return Outcome::failure(ExitNoWatch, "Found " + std::to_string(watches) +
                                                 " watches. Unplug all but one and try again.");
    }
    // Only the first port that matches kWatchPortName is checked, then the loop stops.
    for (const auto& port : manager_.serialPortManager()->availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        if (const Outcome usable = checkPortUsable(port->path()); !usable.ok()) return usable;
        break;
    }
    // An already opened port is kept; otherwise the manager opens it, and open() waits at most
    // kOpenSeconds for it to say so.
    if (!manager_.hasOpenedPort()) {
        manager_.openPort();
        if (!loop_.runUntil([this] { return manager_.hasOpenedPort(); }, kOpenSeconds)) {
            return Outcome::failure(ExitPortUnavailable, managerReason(manager_, "The watch's port could not be opened."));
        }
    }
    return Outcome::success();
}

std::optional<WatchSession::Report> WatchSession::awaitResult(TarnicRequest request, double seconds) {
    // Setting awaited_ and clearing lastResult_ before the loop runs means a stale report cannot
    // end this wait. Resetting awaited_ afterwards makes late reports for this request get logged
    // and dropped.
    awaited_ = request;
    lastResult_.reset();
    loop_.runUntil([&] { return lastResult_.has_value(); }, seconds);
    awaited_ = kNoTarnicRequest;
    return lastResult_;
}

std::optional<WatchSession::Report> WatchSession::ask(const Probe::Plan& plan,
                                                     const std::function<TarnicRequest()>& question) {
    for (int attempt = 0; attempt < plan.attempts && !Interruption::requested(); ++attempt) {
        // The first attempt waits sentAfter plus firstWait, later ones sentAfter plus nextWait;
        // with a plan of 0.5, 2 and 1 over three attempts, the waits are 2.5, 1.5 and 1.5 seconds.
        // Each attempt calls question() again, so it gets a new request id, and a late report for
        // an earlier attempt is then ignored.
        const double wait = plan.sentAfter + (attempt == 0 ? plan.firstWait : plan.nextWait);
        if (auto result = awaitResult(question(), wait)) return result;
    }
    return std::nullopt;
}

Outcome WatchSession::queryInfo() {
    const auto result = ask(StridoRunUploadWindowController::kIdentityPlan, [this] { return manager_.queryDeviceInfo(); });
    // Only an OK report succeeds; a report with any other status is worded like no answer at all,
    // unless a signal came.
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    if (Interruption::requested()) return interrupted("The watch was not asked for anything further.");
    return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
}

Outcome WatchSession::identify() {
    // Cleared first, so a finding from an earlier probe does not carry over into this identify().
    bootLoaderFound_ = false;
    const Outcome info = queryInfo();
    // After a signal, queryInfo has already returned the interrupted outcome, so no boot-loader
    // probe is started.
    if (info.ok() || Interruption::requested()) return info;
    return probeBootLoader(info);
}

Outcome WatchSession::probeBootLoader(const Outcome& silent) {
    Log::line("No answer to the information query: probing the boot loader");
    // When the handshake also fails, the caller's silence outcome is returned rather than the
    // handshake's, and bootLoaderFound_ stays false.
    if (!syncTime(StridoRunUploadWindowController::kResumeHandshakePlan).ok()) return silent;
    bootLoaderFound_ = true;
    // A handshake that answers means the watch sits in its boot loader, but the step still fails.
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
    // With no boot loader found, the identify outcome passes through unchanged, whether it is a
    // success or a failure.
    if (!bootLoaderFound_) return identified;
    if (unfinishedModel) {
        // An empty model string adds no name; a model "X" makes the sentence "The watch (X) is
        // waiting…".
        const std::string model = unfinishedModel->empty() ? "" : " (" + *unfinishedModel + ")";
        return Outcome::failure(ExitNoAnswer, "The watch" + model +
                                                  " is waiting in its boot loader: a firmware update did not finish. "
                                                  "Keep it plugged in and run `stridorun-cli firmware --file FILE` "
                                                  "with the firmware file to finish the update.");
    }
    // No update of ours is unfinished, so the firmware in the watch is whole: the probe's own
    // handshake may even be what put the watch there.
    leaveBootLoader();
    // The session does not retry after sending the watch back; the user reruns the command.
    return Outcome::failure(ExitNoAnswer,
                            "The watch did not answer, but its boot loader did; the watch has been sent back to its "
                            "firmware. Run this command again.");
}

Outcome WatchSession::interrupted(const std::string& what) {
    // The exit status comes from Interruption, so it matches the signal that was received.
    return Outcome::failure(Interruption::exitStatus(), "Interrupted. " + what);
}

Outcome WatchSession::queryMemory() {
    // A single attempt with no retry plan, unlike the queries that go through ask().
    const auto result = awaitResult(manager_.queryDeviceMemory(), kMemoryCheckSeconds);
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    return Outcome::failure(ExitNoAnswer, "The watch did not report its memory usage. Check the cable and try again.");
}

Outcome WatchSession::erase() {
    const auto result = ask(StridoRunSyncWindowController::kErasePlan, [this] { return manager_.eraseAllFlashData(); });
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    return Outcome::failure(ExitFailed,
                            "The watch did not confirm the erase, so its activities may still be there. Try again.");
}

Outcome WatchSession::syncTime(const Probe::Plan& plan) {
    const auto result = ask(plan, [this] { return manager_.syncTime(); });
    if (result && result->status == TarnicStatusOK) return Outcome::success();
    // A report that came but failed is worded by the step its own action names, with its own
    // status.
    if (result) return *bootLoaderEntryFailure(manager_, JobResult{JobResult::DeviceFailed, result->action, result->status});
    if (Interruption::requested()) return interrupted("The watch was not asked for anything further.");
    return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
}

Outcome WatchSession::fetch(ProgressDisplay& progress) {
    if (Interruption::requested()) return interrupted("Nothing was sent to the watch.");
    lastResult_.reset();
    // With the progress at -1 of 0, complete() stays false until the first fetch progress arrives.
    // The stall clock starts now, not at the first report.
    progressCurrent_ = -1;
    progressMax_ = 0;
    lastProgressAt_ = loop_.now();
    // Progress callbacks draw only while display_ is set. It is cleared after finish(), so late
    // callbacks draw nothing.
    display_ = &progress;
    // The fetch's progress and its result both carry this one request id, so it is stored directly
    // instead of going through awaitResult.
    awaited_ = manager_.downLoadBinData();
    // Done when the last reported block count reaches its maximum, for example 256 of 256.
    const auto complete = [this] { return progressMax_ > 0 && progressCurrent_ == progressMax_; };
    const auto failed = [this] { return lastResult_ && lastResult_->status == TarnicStatusFail; };
    WatchJobGuard guard(loop_, manager_);
    auto verdict = WatchJobGuard::Verdict::Going;
    loop_.runUntil(
        [&] {
            // Failure and completion are checked before the guard, so a fetch that has just ended
            // is never judged stalled or interrupted.
            if (failed() || complete()) return true;
            verdict = guard.check(lastProgressAt_);
            return verdict != WatchJobGuard::Verdict::Going;
        },
        24 * 3600.0);
    awaited_ = kNoTarnicRequest;
    progress.finish();
    display_ = nullptr;
    // A signal that still let the fetch complete is not reported as an interruption. The fetch
    // goes on to the failure and size checks.
    if (guard.stopAsked() && !complete()) return interrupted(std::string(kFetchLabel) + " stopped after the exchange in flight.");
    if (failed()) return transferFailure(manager_, lastResult_->action, kFetchLabel);
    if (verdict == WatchJobGuard::Verdict::Stalled) return transferStalled(manager_);
    // Even when the progress count is complete, the manager's size check on the data decides the
    // result.
    if (!manager_.isBinDataSizeCorrect()) return fetchIncomplete(manager_);
    return Outcome::success();
}

void WatchSession::leaveBootLoader() { manager_.jumpAddress(); }

void WatchSession::actionResultOfTarnicDevice(TarnicRequest request, int action, int status) {
    // A report for any other request, or one that comes while nothing is awaited, is dropped. This
    // keeps an earlier attempt's late answer from ending a later wait.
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
    // Any progress for the awaited request, including the agent load, counts as activity for the
    // stall rule.
    lastProgressAt_ = loop_.now();
    // The agent load reports too; only the fetch's own progress is shown.
    if (action != TarnicActionFetchData) return;
    progressMax_ = maxValue;
    progressCurrent_ = currentValue;
    if (display_ != nullptr) display_->update(kFetchLabel, currentValue, maxValue);
}

}  // namespace strido
