#pragma once

#include <cstdint>
#include <string>

namespace strido {

// The web service's answer to an upload it took, the one answer that says the runs arrived (see
// WebAnswer::isUploadAnswer); read from "found" and "inserted".
struct TarnicWebUploadResult {
    // How many runs the service said it found in the file; 0 when "found" is not a whole number in range.
    std::int64_t found = 0;
    // How many activities the upload added to the account: at most WebAnswer::kMaxInserted.
    unsigned int insertedCount = 0;
    // The page of the newest added activity, as the service gave it; empty when it names none.
    std::string lastActionUrl;
};

}  // namespace strido
