/*
 * Turns the device manager's failure reports into command-line Outcomes with an exit code and
 * wording. managerReason prefers the manager's own last error text over a fixed sentence.
 * bootLoaderEntryFailure words the three boot-loader entry steps, and transferFailure tries it
 * first before falling back to a sentence naming the transfer.
 */
#include "cli/watch_failure.h"

#include "device/tarnic_device_types.h"
#include "device/tarnic_manager.h"

namespace strido {

const char* const kWatchNoAnswer =
    "The watch did not answer. Check the cable, wake the watch by pressing a button, and try again.";

std::string managerReason(const TarnicManager& device, const std::string& fallback) {
    return device.lastErrorText().empty() ? fallback : device.lastErrorText();
}

std::optional<Outcome> bootLoaderEntryFailure(const TarnicManager& device, const JobResult& end) {
    switch (end.action) {
    case TarnicActionSyncTime:
        // A failed clock sentence with no reason from the manager is taken as silence; any other
        // end at this step, such as a different status or a reason given, is worded as a wrong
        // answer.
        if (end.code == TarnicStatusFail && device.lastErrorText().empty()) {
            return Outcome::failure(ExitNoAnswer, kWatchNoAnswer);
        }
        return Outcome::failure(ExitNoAnswer, "The watch gave a wrong answer when asked to enter its boot loader. "
                                              "Unplug it, plug it in again and retry.");
    case TarnicActionTestConnection:
        return Outcome::failure(ExitNoAnswer,
                                managerReason(device, "The watch stopped answering during the connection test."));
    case TarnicActionLoadAgent:
        return Outcome::failure(ExitFailed, managerReason(device, "The watch refused the download agent."));
    default: return std::nullopt;
    }
}

Outcome transferFailure(const TarnicManager& device, int action, const std::string& label) {
    // Every status passed here is TarnicStatusFail, so a clock-sentence action with no manager
    // text becomes kWatchNoAnswer. An action outside the three entry steps falls through to the
    // sentence with `label`.
    if (auto failed = bootLoaderEntryFailure(device, JobResult{JobResult::DeviceFailed, action, TarnicStatusFail})) {
        return *failed;
    }
    return Outcome::failure(ExitFailed, managerReason(device, "The watch stopped answering: " + label + " failed."));
}

Outcome transferStalled(const TarnicManager& device) {
    return Outcome::failure(ExitNoAnswer, managerReason(device, "The watch stopped answering during the transfer."));
}

}  // namespace strido
