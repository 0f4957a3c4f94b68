#pragma once

#include "app/strido_run_preference_window_controller.h"
#include "cli/outcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace strido {

class CliServices;

// The preference window's checks, run on the terminal: its controller asks the web service (and, for
// the firmware, the watch) and shows its alerts on the console view, answered by the command's alert
// policy; the command reads how the check ended and where the window would have gone next.
class PreferenceWindowJob {
public:
    explicit PreferenceWindowJob(CliServices& services);
    ~PreferenceWindowJob();

    // The tool version check.
    JobResult checkTool();
    // The firmware check, the watch's identity read again first and its boot loader probed when it
    // stays silent. A check that hands over to the progress window ends Running, the hand-over noted
    // by the host; so does a signal, which ends the wait at once (a check leaves no exchange to finish).
    JobResult checkFirmware();

    // The firmware check as the window runs it: signed in with the stored account, the watch's port open
    // (the window is opened only then). A failure before the check, or a watch that answers only its
    // boot loader (it gets the advice every watch command gives), is returned; otherwise nothing, and
    // `end` with the host's hand-over says how the check went.
    static std::optional<Outcome> checkFirmwareSignedIn(CliServices& services, JobResult& end);

    // The command line's words for a check that ended without an answer (`what` names the check), or
    // nothing when the web service answered. A hand-over, which also ends a check unanswered, is for
    // the command to read first.
    static std::optional<Outcome> failure(const TarnicWebManager& web, const JobResult& end, const std::string& what);

private:
    JobResult run(const std::function<void()>& start);

    CliServices& services_;
    std::unique_ptr<StridoRunPreferenceWindowController> controller_;
};

}  // namespace strido
