#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace strido {

// Copies of the watch's raw memory image kept after each complete fetch, in a folder of their own:
// "dl-<date>-<time>-<watch>.bin", the newest few kept. Runners ask for their raw data more than for
// anything else, and "dl.bin" itself is overwritten by the next fetch. Only what this class writes counts
// as a backup: a regular file (not a link) named exactly so, with a stamp that is not in the future, of
// the image's whole size. Anything else in the folder is neither sent nor removed.
class DlBinBackups {
public:
    static constexpr int kDefaultKept = 10;
    // The settings key holding how many are kept.
    static constexpr const char* kKeptKey = "dl-backups-kept";

    DlBinBackups(std::string folder, int kept, std::uint64_t imageSize);

    // How many to keep from the settings text: a whole number of at least 1, else the default.
    static int keptFromSetting(const std::string* value);

    // Copies dlBin in whole (a copy cut short never takes a backup's name, and no link planted in the
    // folder is followed), then removes the oldest beyond the number kept. The folder is created when
    // missing; one that is a link, not a folder, or that others may write into is refused. False with
    // the reason (and what to fix) in *why when no copy was kept.
    bool keep(const std::string& dlBin, const std::string& watch, std::chrono::system_clock::time_point when,
              std::string* why = nullptr) const;
    // Why the folder cannot take copies as it stands (a link, not a folder, others may write into it),
    // or nothing; a missing folder is made by the next copy and is no problem.
    std::string folderRefusal() const;
    // The backups there now, oldest first by their stamp.
    std::vector<std::string> list() const;
    const std::string& folder() const { return folder_; }

private:
    void prune() const;

    std::string folder_;
    int kept_;
    std::uint64_t imageSize_;
};

class StridoRunSettingMgr;
class TarnicManager;

// The backups of this application: under "backups" beside "dl.bin", as many kept as the settings say.
DlBinBackups dlBinBackups(const TarnicManager& watch, const StridoRunSettingMgr& settings);

}  // namespace strido
