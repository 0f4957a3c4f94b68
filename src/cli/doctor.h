#pragma once

#include "cli/doctor_facts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace strido {

// One line of `stridorun-cli doctor`: a check's verdict, what it found, and what mends a problem.
struct DoctorFinding {
    enum class Status {
        Ok,
        Note,     // works, in a lesser way (no keyring, no login manager): said with its mend, not a failure
        Problem,
        Skipped,  // nothing to check (no single watch for the port checks)
    };
    std::string check;
    Status status = Status::Ok;
    std::string text;
    std::string mend;
};

// The set-up checks, in the order a first sync meets them: the watch's port and access to it,
// ModemManager, other programs on the port, the download agent, the keyring, the servers, the login
// manager and the plug-in sync, and free space in the application folder.
class Doctor {
public:
    // A fetch leaves dl.bin, packs it into dl.bin.gz for the upload and keeps a copy under backups/:
    // three times the watch's memory at most.
    static constexpr std::uint64_t kSpaceNeeded = 3ull * 8 * 1024 * 1024;

    static std::vector<DoctorFinding> examine(DoctorFacts& facts);
    // Whether all is well: no finding is a problem.
    static bool healthy(const std::vector<DoctorFinding>& findings);
};

}  // namespace strido
