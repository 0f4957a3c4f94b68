/*
 * Sweeps the temporary folder for leftover unpacked updates: entries are matched by name first,
 * then lstat decides whether each is this user's folder untouched for kStaleAfter; only those are
 * removed whole, each result logged.
 */
#include "update/stale_update_folders.h"

#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace strido {
namespace fs = std::filesystem;
namespace {

constexpr auto kStaleAfter = std::chrono::hours(24);
// mkdtemp's XXXXXX.
constexpr std::size_t kRandomPart = 6;

bool hasUpdateFolderName(const std::string& name) {
    const std::size_t prefix = std::strlen(kUpdateFolderPrefix);
    // Exact length only: "stridorun-update-abc123" matches, while "stridorun-update-abc1234" or
    // the bare prefix does not.
    return name.size() == prefix + kRandomPart && name.compare(0, prefix, kUpdateFolderPrefix) == 0;
}

}  // namespace

int removeStaleUpdateFolders(const std::string& tempFolder, std::chrono::system_clock::time_point now) {
    // Seconds since the epoch, the unit of st_mtime; a folder changed later than now minus 24
    // hours is skipped.
    const auto oldest = std::chrono::system_clock::to_time_t(now - kStaleAfter);
    int removed = 0;
    std::error_code error;
    // On a missing or unreadable folder the error overload leaves an end iterator, so nothing is
    // visited and 0 is returned.
    for (const auto& entry : fs::directory_iterator(tempFolder, error)) {
        const std::string path = entry.path().string();
        struct stat info {};
        // lstat: a link with the name is not followed, and never counts as a folder.
        if (!hasUpdateFolderName(entry.path().filename().string()) || ::lstat(path.c_str(), &info) != 0) continue;
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || info.st_mtime > oldest) continue;
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError);
        if (removeError) {
            Log::line("Could not remove the unpacked update " + path + ": " + removeError.message());
        } else {
            Log::line("Removed the unpacked update " + path + " left by an earlier run");
            ++removed;
        }
    }
    return removed;
}

}  // namespace strido
