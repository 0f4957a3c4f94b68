#include "app/dl_bin_backups.h"

#include "core/folder_file.h"
#include "device/tarnic_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrefix = "dl-";
constexpr const char* kSuffix = ".bin";
// "YYYYMMDD-HHMMSS"
constexpr std::size_t kStampLength = 15;
// A clock set back after a copy was kept leaves a stamp ahead of the time; a day ahead is no clock's.
constexpr auto kClockSlack = std::chrono::hours(24);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNamePart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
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

int number(const std::string& text, std::size_t at, std::size_t length) {
    int value = -1;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, begin + length, value);
    return error == std::errc() && end == begin + length ? value : -1;
}

// A stamp as keep() writes it: a real date and time of day.
bool isStamp(const std::string& text) {
    if (text.size() != kStampLength || text[8] != '-') return false;
    if (!std::all_of(text.begin(), text.begin() + 8, isDigit) || !std::all_of(text.begin() + 9, text.end(), isDigit)) {
        return false;
    }
    const int month = number(text, 4, 2), day = number(text, 6, 2);
    const int hour = number(text, 9, 2), minute = number(text, 11, 2), second = number(text, 13, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

// "dl-YYYYMMDD-HHMMSS-<watch>.bin" with the watch's name as fileNamePart makes it, stamped no later than latest.
bool isBackupName(const std::string& name, const std::string& latest) {
    const std::size_t fixed = std::strlen(kPrefix) + kStampLength + 1 + std::strlen(kSuffix);
    if (name.size() <= fixed || name.rfind(kPrefix, 0) != 0 || name.compare(name.size() - 4, 4, kSuffix) != 0) {
        return false;
    }
    const std::string stampText = name.substr(std::strlen(kPrefix), kStampLength);
    const std::size_t watchAt = std::strlen(kPrefix) + kStampLength + 1;
    const std::string watch = name.substr(watchAt, name.size() - watchAt - std::strlen(kSuffix));
    return name[watchAt - 1] == '-' && isStamp(stampText) && stampText <= latest &&
           std::all_of(watch.begin(), watch.end(), isNamePart);
}

// What keeps an existing folder from taking the copies, or nothing: a link there could send the copies
// anywhere, and a folder others may write into lets them plant one.
std::string existingFolderProblem(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return "cannot use the backups folder " + folder + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) {
        return "the backups folder " + folder + " is a symbolic link, which is never followed; remove it (rm '" +
               folder + "') and the next sync makes a folder of its own";
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder + " is not a folder; move it away so that the next sync can keep its copies there";
    }
    return folderSafetyProblem(folder);
}

// The folder the copies go into, created when missing. Empty when it can be written into, else what is
// wrong with it and how to fix it.
std::string folderProblem(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create the backups folder " + folder + ": " + std::strerror(errno);
    }
    return existingFolderProblem(folder);
}

}  // namespace

DlBinBackups::DlBinBackups(std::string folder, int kept, std::uint64_t imageSize)
    : folder_(std::move(folder)), kept_(std::max(kept, 1)), imageSize_(imageSize) {}

int DlBinBackups::keptFromSetting(const std::string* value) {
    if (value == nullptr) return kDefaultKept;
    int kept = 0;
    const char* end = value->data() + value->size();
    const auto [at, error] = std::from_chars(value->data(), end, kept);
    return error == std::errc() && at == end && kept >= 1 ? kept : kDefaultKept;
}

bool DlBinBackups::keep(const std::string& dlBin, const std::string& watch, std::chrono::system_clock::time_point when,
                        std::string* why) const {
    if (const std::string problem = folderProblem(folder_); !problem.empty()) {
        if (why != nullptr) *why = "No copy of " + dlBin + " kept: " + problem;
        return false;
    }
    const std::string target = (fs::path(folder_) / (kPrefix + stamp(when) + "-" + fileNamePart(watch) + kSuffix)).string();
    std::string failure;
    if (!FolderFile::copy(dlBin, target, &failure)) {
        if (why != nullptr) *why = "No copy of " + dlBin + " kept: " + failure;
        return false;
    }
    prune();
    return true;
}

std::string DlBinBackups::folderRefusal() const {
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0 && errno == ENOENT) return {};
    return existingFolderProblem(folder_);
}

std::vector<std::string> DlBinBackups::list() const {
    const std::string latest = stamp(std::chrono::system_clock::now() + kClockSlack);
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (!isBackupName(name, latest) || ::lstat(entry.path().c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == imageSize_) names.push_back(name);
    }
    // The stamp follows the same prefix in every name, so the names sort by it.
    std::sort(names.begin(), names.end());
    return names;
}

DlBinBackups dlBinBackups(const TarnicManager& watch, const StridoRunSettingMgr& settings) {
    const auto& dict = settings.settingDict();
    const auto kept = dict.find(DlBinBackups::kKeptKey);
    return DlBinBackups((fs::path(watch.dlBinPath()).parent_path() / "backups").string(),
                        DlBinBackups::keptFromSetting(kept == dict.end() ? nullptr : &kept->second),
                        TarnicManager::kMemorySize);
}

void DlBinBackups::prune() const {
    const std::vector<std::string> names = list();
    std::error_code error;
    for (std::size_t i = 0; i + kept_ < names.size(); ++i) fs::remove(fs::path(folder_) / names[i], error);
}

}  // namespace strido
