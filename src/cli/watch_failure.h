#pragma once

#include "app/job_result.h"
#include "cli/outcome.h"

#include <optional>
#include <string>

namespace strido {

class TarnicManager;

// The command line's words for a watch that answered nothing at all.
extern const char* const kWatchNoAnswer;

// The device manager's own reason for its last failure, or the fallback when it gave none.
std::string managerReason(const TarnicManager& device, const std::string& fallback);

// The command line's words for a job that ended while the watch was being taken into its boot loader
// (clock sentence, connection test, agent load); nothing for an end at any other step.
std::optional<Outcome> bootLoaderEntryFailure(const TarnicManager& device, const JobResult& end);

// The words for a transfer (`label`: "Fetching activities", ...) that the watch's report `action`
// failed, or that the watch left without any report for TarnicManager::kStallSeconds.
Outcome transferFailure(const TarnicManager& device, int action, const std::string& label);
Outcome transferStalled(const TarnicManager& device);

}  // namespace strido
