#pragma once

#include "cli_runner.h"
#include "core/bytes.h"
#include "core/virtual_clock_loop.h"
#include "in_process_watch.h"
#include "plugged_watches.h"
#include "in_process_web_service.h"
#include "scoped_env.h"
#include "tools/websim/web_service_simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strido {
class CliServices;
}

namespace strido::test {

// The command line's jobs run in the test's own process, on a virtual clock: each `cli(...)` parses the
// arguments as the program does and runs the command on services whose loop is the test's
// VirtualClockLoop, against the watch simulator's protocol behind the device manager's link
// (InProcessWatch) and the web service simulator behind the request layer's transport
// (InProcessWebService). Every answer and every watchdog is a timer of that loop, so a run's time is
// the loop's alone: a job that would hang ends at its limit in no real time, and a loaded machine
// changes nothing. Standard input, output and error are files for the length of a run, as they are
// for a script that runs the program.
class CliJobFixture : public ::testing::Test {
public:
    static constexpr const char* kAccount = "runner@example.com";
    static constexpr const char* kPassword = "s3cret \"quoted\"";
    // The virtual time a run may take before it counts as hung, as the process runner's limit.
    static constexpr double kRunLimit = 120.0;

    CliJobFixture();
    ~CliJobFixture() override;

    // Plugs in a watch in the test's device folder; a watch that comes or goes during a run is told to
    // the run's port manager.
    InProcessWatch& plugWatch(WatchSimulatorOptions options = {});
    static void putWatchInBootLoader(InProcessWatch& watch) { PluggedWatches::putInBootLoader(watch); }
    // Points both servers at the web service simulator and gives it the test's account; `extraKeys`
    // are more entries of the settings file, as XML.
    WebServiceSimulator& startWeb(const std::string& extraKeys = {});

    // Runs the command line with these arguments and this standard input.
    CliResult cli(const std::vector<std::string>& arguments, const std::string& input = {});
    // The same with a file-size limit (`ulimit -f`) of this many bytes for the length of the run.
    CliResult cliWithFileSizeLimit(const std::vector<std::string>& arguments, long bytes, const std::string& input = {});
    // Runs the loop until the condition holds, on its clock only.
    bool runUntil(const std::function<bool()>& condition, double virtualSeconds = 10.0) {
        return loop.stepUntil(condition, virtualSeconds);
    }

    std::filesystem::path dataFolder() const { return root_ / "data/stridorun"; }
    // A well-formed firmware file, written into the test's folder.
    std::filesystem::path firmwareFile();
    static Bytes readFile(const std::filesystem::path& path);
    // Whether every image of the firmware file is in the watch's flash.
    static ::testing::AssertionResult flashHolds(const InProcessWatch& watch, const std::filesystem::path& file);

    std::filesystem::path root_;
    ScopedEnv env_;
    VirtualClockLoop loop;
    WebServiceSimulator web;
    InProcessWebService webService{loop, web};
    PluggedWatches watches{loop};

private:
    std::unique_ptr<CliServices> makeServices();

    // The services of the run under way, if any.
    CliServices* services_ = nullptr;
};

}  // namespace strido::test
