#pragma once

#include "app/strido_run_upload_window_controller.h"
#include "cli/outcome.h"
#include "cli/watch_failure.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace strido {

class CliServices;
class TarnicManager;

// One job of the progress window, run on the terminal: the window's controller does the work in the
// given mode, the console view shows it, and the command line adds what only it has: a signal stops
// the job after the exchange in flight, and a watch that falls silent in the middle of a transfer ends
// it instead of leaving the command waiting.
class ProgressWindowJob {
public:
    enum class Stop {
        Ended,        // the controller's jobEnd() says how
        Terminated,   // the controller ended the application
        Interrupted,  // SIGINT, SIGTERM or SIGHUP, after the exchange in flight; the job may have run to
                      // its end when that exchange finished its request
        Stalled,      // nothing from the watch for TarnicManager::kStallSeconds in the middle of an exchange
    };

    // A firmware file, when given, is what the firmware modes write instead of a download.
    ProgressWindowJob(CliServices& services, int watchMode, const std::string& firmwareFile = {});
    ~ProgressWindowJob();

    // Runs the main loop until the job stops.
    Stop run();
    // Runs the main loop until the condition holds, the application is ended or `seconds` pass.
    bool runUntil(const std::function<bool()>& condition, double seconds);
    StridoRunUploadWindowController& controller() const { return *controller_; }
    // Closes the window: nothing of its job runs after this. A watch the job left waiting in its boot
    // loader is sent back to its firmware when `freeWatch` is set.
    void close(bool freeWatch);

private:
    CliServices& services_;
    std::unique_ptr<StridoRunUploadWindowController> controller_;
};

}  // namespace strido
