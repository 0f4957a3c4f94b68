#include "cli/cli_services.h"
#include "cli/command_line.h"
#include "cli/interruption.h"
#include "core/event_loop.h"
#include "platform/system_sleep_watcher.h"

#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    using namespace strido;
    CommandLine commandLine;
    if (const auto status = commandLine.parse(argc, argv)) return *status;

    // Past a file-size limit (ulimit -f) a write must fail with EFBIG and be reported, not end the
    // program silently while the watch sits in its boot loader.
    std::signal(SIGXFSZ, SIG_IGN);
    Interruption::install();
    EventLoop loop;
    // A command's port closes around sleep like any other; the job under way notices the lost port itself.
    const int status = commandLine.run(
        [&loop] { return std::make_unique<CliServices>(CommandLoop(loop), SystemSleepWatcher::follow); });
    // A command that finished its exchange after a signal still reports that it was interrupted.
    return Interruption::requested() ? Interruption::exitStatus() : status;
}
