#include "cli/commands.h"

#include "app/strido_run_app_delegate.h"
#include "app/window_request.h"
#include "cli/cli_services.h"
#include "cli/progress_window_job.h"
#include "cli/web_session.h"
#include "core/utf8_text.h"
#include "settings/tool_version.h"
#include "web/tarnic_web_manager.h"

#include <cstdio>

namespace strido {
namespace {

// A download and an install take a few seconds; an hour means something hangs.
constexpr double kUpdateSeconds = 3600.0;

}  // namespace

// The progress window's tool update with the terminal as the window: the web service's newer version
// is downloaded, checked and installed over the installed program folder this command runs from. The
// window's messages say what happened (which check refused the update, in the same words); nothing is
// started afterwards: the next start of StridoRun is the new version.
int runUpdateCommand(CliServices& services) {
    {
        WebSession web(services.loop(), services.web());
        if (const Outcome checked = web.checkTool(); !checked.ok()) return reportFailure(checked);
    }
    const TarnicWebToolInfo& tool = services.web().tarnicNewToolInfo();
    if (tool.downloadUrl.empty()) {
        std::printf("StridoRun %s is the newest version.\n", kToolVersion);
        return ExitOK;
    }
    std::printf("StridoRun %s is offered.\n", Utf8Text::printable(tool.version).c_str());
    services.app().setLauncher([](const std::vector<std::string>&) { return true; });

    ProgressWindowJob job(services, TarnicWatchModeDownloadTool);
    StridoRunUploadWindowController& window = job.controller();
    job.runUntil([&] { return window.toolInstallResult() || window.jobEnd().kind != JobResult::Running; },
                 kUpdateSeconds);
    const auto& result = window.toolInstallResult();
    if (result && result->outcome == ToolInstaller::Outcome::Installed) {
        std::printf("StridoRun %s is installed in %s.\n", Utf8Text::printable(tool.version).c_str(),
                    services.app().bundlePath().c_str());
        return ExitOK;
    }
    if (result) return reportFailure(Outcome::failure(ExitFailed, result->message));
    if (window.jobEnd().kind == JobResult::WebFailed) {
        return reportFailure(Outcome::failure(ExitWebFailed, "The new version could not be downloaded."));
    }
    return reportFailure(Outcome::failure(ExitFailed, "The update was stopped before it was installed."));
}

}  // namespace strido
