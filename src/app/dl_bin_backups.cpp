#include "app/dl_bin_backups.h"

#include "device/tarnic_manager.h"
#include "settings/strido_run_setting_mgr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrefix = "dl-";
constexpr const char* kSuffix = ".bin";

bool isBackupName(const std::string& name) {
    return name.size() > 7 && name.rfind(kPrefix, 0) == 0 && name.compare(name.size() - 4, 4, kSuffix) == 0;
}

// Only letters, digits, dots and dashes of the watch's name reach the file name.
std::string fileNamePart(const std::string& watch) {
    std::string part;
    for (const char c : watch) {
        part += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    }
    return part.empty() ? "watch" : part;
}

std::string stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

DlBinBackups::DlBinBackups(std::string folder, int kept) : folder_(std::move(folder)), kept_(std::max(kept, 1)) {}

int DlBinBackups::keptFromSetting(const std::string* value) {
    if (value == nullptr) return kDefaultKept;
    int kept = 0;
    const char* end = value->data() + value->size();
    const auto [at, error] = std::from_chars(value->data(), end, kept);
    return error == std::errc() && at == end && kept >= 1 ? kept : kDefaultKept;
}

bool DlBinBackups::keep(const std::string& dlBin, const std::string& watch, std::chrono::system_clock::time_point when,
                        std::string* why) const {
    std::error_code error;
    fs::create_directories(folder_, error);
    const fs::path target = fs::path(folder_) / (kPrefix + stamp(when) + "-" + fileNamePart(watch) + kSuffix);
    const fs::path partial = fs::path(target).concat(".part");
    if (!error) fs::copy_file(dlBin, partial, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        if (why != nullptr) *why = "cannot keep a copy of " + dlBin + " in " + folder_ + ": " + error.message();
        return false;
    }
    prune();
    return true;
}

std::vector<std::string> DlBinBackups::list() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && isBackupName(name)) names.push_back(name);
    }
    // The date and time in the name sort them.
    std::sort(names.begin(), names.end());
    return names;
}

DlBinBackups dlBinBackups(const TarnicManager& watch, const StridoRunSettingMgr& settings) {
    const auto& dict = settings.settingDict();
    const auto kept = dict.find(DlBinBackups::kKeptKey);
    return DlBinBackups((fs::path(watch.dlBinPath()).parent_path() / "backups").string(),
                        DlBinBackups::keptFromSetting(kept == dict.end() ? nullptr : &kept->second));
}

void DlBinBackups::prune() const {
    const std::vector<std::string> names = list();
    std::error_code error;
    for (std::size_t i = 0; i + kept_ < names.size(); ++i) fs::remove(fs::path(folder_) / names[i], error);
}

}  // namespace strido
