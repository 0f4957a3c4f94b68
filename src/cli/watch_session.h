#pragma once

#include "app/probe.h"
#include "app/strido_run_upload_window_controller.h"
#include "cli/outcome.h"
#include "cli/progress_display.h"
#include "cli/command_loop.h"
#include "device/tarnic_device_delegate.h"
#include "device/tarnic_manager.h"

#include <functional>
#include <optional>
#include <string>

namespace strido {

// Drives the device manager step by step for the command line, the way the progress window does:
// the same retries and watchdogs, but each step waits for its outcome before the next begins, and
// every way of failing ends in one Outcome instead of a hang.
class WatchSession : public TarnicDeviceDelegate {
public:
    WatchSession(const CommandLoop& loop, TarnicManager& manager);
    ~WatchSession() override;

    // Picks the one attached watch and opens its port.
    Outcome open();
    // Whether another program holds the port of an attached watch (its lock, or the port kept to itself).
    bool portInUse() const;
    // The information query; when it goes unanswered, the boot loader is probed with the clock
    // sentence and the handshake, since a watch whose firmware write broke off waits there and
    // answers nothing else. A watch found there fails the step, with bootLoaderFound() set.
    Outcome identify();
    bool bootLoaderFound() const { return bootLoaderFound_; }
    // identify() for the jobs that need the watch's firmware: a watch found in its boot loader with
    // an unfinished update recorded (`unfinishedModel`) is left there, with the command that finishes
    // the update; one without is sent back to its firmware.
    Outcome identifyOrAdvise(const std::optional<std::string>& unfinishedModel);
    // The second half of identifyOrAdvise, for a watch that another step found silent.
    Outcome adviseSilentWatch(const std::optional<std::string>& unfinishedModel);
    Outcome queryMemory();
    // Waits for the watch to confirm as long as the sync window does.
    Outcome erase();
    // Clock sentence and boot-loader handshake, asked as the progress window asks them.
    Outcome syncTime(const Probe::Plan& plan = StridoRunUploadWindowController::kHandshakePlan);
    // Agent, connection test and the 256 blocks into "dl.bin", then the size check. A signal stops it
    // after the exchange in flight, and a watch silent for TarnicManager::kStallSeconds fails it.
    Outcome fetch(ProgressDisplay& progress);
    // The outcome of a command stopped by SIGINT, SIGTERM or SIGHUP, with the signal's exit status.
    static Outcome interrupted(const std::string& what);
    // Lets the watch leave its boot loader and run its firmware again.
    void leaveBootLoader();

    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override;
    void actionProgreseeOfTarnicDevice(TarnicRequest request, int action, double maxValue,
                                       double currentValue) override;

private:
    struct Report {
        int action = -1;
        int status = -1;
    };

    // The information query, asked as the progress window asks it.
    Outcome queryInfo();
    // Runs the loop until the result of the request arrives, or the time is up.
    std::optional<Report> awaitResult(TarnicRequest request, double seconds);
    // Asks `question` as a window's probe with `plan` does, one question at a time, until a report of the
    // request asked last comes, the attempts are spent or a signal came.
    std::optional<Report> ask(const Probe::Plan& plan, const std::function<TarnicRequest()>& question);
    Outcome checkPortUsable(const std::string& path) const;
    // Probes the boot loader of a watch that did not answer (`silent`), setting bootLoaderFound().
    Outcome probeBootLoader(const Outcome& silent);
    Outcome advise(const Outcome& identified, const std::optional<std::string>& unfinishedModel);

    const CommandLoop& loop_;
    TarnicManager& manager_;
    // The request the session waits for, and its result once it came.
    TarnicRequest awaited_ = kNoTarnicRequest;
    std::optional<Report> lastResult_;
    double progressCurrent_ = -1;
    double progressMax_ = 0;
    double lastProgressAt_ = 0;
    bool bootLoaderFound_ = false;
    ProgressDisplay* display_ = nullptr;
};

}  // namespace strido
