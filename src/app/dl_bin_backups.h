#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace strido {

// Copies of the watch's raw memory image kept after each complete fetch, in a folder of their own:
// "dl-<date>-<time>-<watch>.bin", the newest few kept. Runners ask for their raw data more than for
// anything else, and "dl.bin" itself is overwritten by the next fetch.
class DlBinBackups {
public:
    static constexpr int kDefaultKept = 10;
    // The settings key holding how many are kept.
    static constexpr const char* kKeptKey = "dl-backups-kept";

    DlBinBackups(std::string folder, int kept);

    // How many to keep from the settings text: a whole number of at least 1, else the default.
    static int keptFromSetting(const std::string* value);

    // Copies dlBin in whole (a copy cut short never takes a backup's name), then removes the oldest
    // beyond the number kept. False with the reason in *why when the copy failed.
    bool keep(const std::string& dlBin, const std::string& watch, std::chrono::system_clock::time_point when,
              std::string* why = nullptr) const;
    // The backups there now, oldest first.
    std::vector<std::string> list() const;
    const std::string& folder() const { return folder_; }

private:
    void prune() const;

    std::string folder_;
    int kept_;
};

class StridoRunSettingMgr;
class TarnicManager;

// The backups of this application: under "backups" beside "dl.bin", as many kept as the settings say.
DlBinBackups dlBinBackups(const TarnicManager& watch, const StridoRunSettingMgr& settings);

}  // namespace strido
