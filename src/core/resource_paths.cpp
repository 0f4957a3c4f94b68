/*
 * Finds the program's resource folder and the folders searched for machine-owned data files. It
 * works from environment variables, the running program's path and a folder fixed at build time.
 * resourceDirectory tries STRIDORUN_RESOURCE_DIR, then the installed share folder, then the
 * build-time folder. dataSearchFolders lists the user folder, the XDG data folders and finally the
 * resource folder, and findDataFile walks that list. Filesystem calls report through error_code,
 * so a missing or unreadable path gives empty text or false rather than an exception.
 */
#include "core/resource_paths.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#ifndef STRIDO_RESOURCE_DIR
#error "STRIDO_RESOURCE_DIR must be defined by the build"
#endif

namespace strido {

namespace fs = std::filesystem;

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string(value);
}

std::string executablePath() {
    std::error_code ec;
    // On Linux, /proc/self/exe is a link to the running program's file.
    const fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string{} : path.string();
}

std::string installedResourceDirectory(const std::string& program) {
    if (program.empty()) return {};
    // A program at /usr/bin/stridorun goes up to /usr/bin, then /usr, giving /usr/share/stridorun.
    const fs::path installed = fs::path(program).parent_path().parent_path() / "share" / "stridorun";
    std::error_code ec;
    return fs::is_directory(installed, ec) ? installed.string() : std::string{};
}

std::string resourceDirectory() {
    const std::string fromEnvironment = environmentValue("STRIDORUN_RESOURCE_DIR");
    // A variable set to empty text counts as unset, since environmentValue returns empty text for
    // both. A non-empty value is used without being checked.
    if (!fromEnvironment.empty()) return fromEnvironment;
    const std::string installed = installedResourceDirectory(executablePath());
    return installed.empty() ? std::string(STRIDO_RESOURCE_DIR) : installed;
}

namespace {

constexpr const char* kProgramFolder = "stridorun";

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::string userDataFolder() {
    const std::string dataHome = environmentValue("XDG_DATA_HOME");
    // XDG_DATA_HOME=/data gives /data/stridorun. Without it, HOME=/home/u gives
    // /home/u/.local/share/stridorun.
    if (isAbsolute(dataHome)) return (fs::path(dataHome) / kProgramFolder).string();
    const std::string home = environmentValue("HOME");
    if (!isAbsolute(home)) return {};
    return (fs::path(home) / ".local" / "share" / kProgramFolder).string();
}

std::vector<std::string> dataSearchFolders() {
    std::vector<std::string> folders;
    if (std::string user = userDataFolder(); !user.empty()) folders.push_back(std::move(user));
    std::string dataDirs = environmentValue("XDG_DATA_DIRS");
    // A variable set to empty text also takes these defaults.
    if (dataDirs.empty()) dataDirs = "/usr/local/share/:/usr/share/";
    std::istringstream entries(dataDirs);
    for (std::string entry; std::getline(entries, entry, ':');) {
        // lexically_normal tidies entries, so "/opt/x/../share" becomes "/opt/share/stridorun".
        if (isAbsolute(entry)) folders.push_back((fs::path(entry) / kProgramFolder).lexically_normal().string());
    }
    // The resource folder always comes last, even when an earlier entry names the same place.
    // Repeats are harmless because the first match wins.
    folders.push_back(resourceDirectory());
    return folders;
}

std::string findDataFile(const std::string& name) {
    for (const auto& folder : dataSearchFolders()) {
        const fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        // is_regular_file follows links, so a link to a regular file is found. Any error counts as
        // not found.
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

}  // namespace strido
