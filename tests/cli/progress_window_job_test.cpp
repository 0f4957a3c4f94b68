// The progress window's jobs as the command line runs them, in process.
#include "cli/cli_services.h"
#include "cli/progress_window_job.h"
#include "desktop_home.h"
#include "device/tarnic_device_types.h"
#include "temp_dir.h"
#include "web/tarnic_web_action.h"

#include <gtest/gtest.h>

namespace strido::test {
namespace {

// The command line has no way to ask for administrator rights, so it cannot install a new version of
// the program: a job in the tool-download mode ends at once with a failure, downloads nothing and
// touches no runner it does not have.
TEST(ProgressWindowJob, ToolDownloadModeEndsCleanlyWithoutAnAdministratorRunner) {
    TempDir devices("strido-cli-devices");
    DesktopHome home("strido-cli-job", devices.path());
    home.writeSettingsFile();
    CliServices services;
    ProgressWindowJob job(services, TarnicWatchModeDownloadTool);
    EXPECT_EQ(job.run(), ProgressWindowJob::Stop::Ended);
    const auto end = job.controller().jobEnd();
    EXPECT_EQ(end.kind, StridoRunUploadWindowController::JobEnd::WebFailed);
    EXPECT_EQ(end.action, TarnicWebToolDownloadFail);
    EXPECT_TRUE(home.web.requests().empty()) << "nothing was downloaded";
}

}  // namespace
}  // namespace strido::test
