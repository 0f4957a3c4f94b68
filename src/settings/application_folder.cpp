/*
 * Finds the per-user data folder (XDG_DATA_HOME, else the home folder's .local/share), appends a
 * subpath, creates each missing level and reports failures as an ErrorValue. findOrCreateDirectory
 * runs dataHome, joined and makeDirectories in that order. applicationSupportDirectory calls it
 * with the program folder name, then checks the result with folderSafetyProblem and turns either
 * kind of failure into one text reason, given to the caller or logged. No state is kept between
 * calls: every call resolves, creates and checks the folder again.
 */
#include "settings/application_folder.h"

#include "core/log.h"
#include "core/resource_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace strido {
namespace {

// The program's executable name, the same for every front end.
constexpr const char* kProgramFolderName = "stridorun";

// The platform codes the error carries: the application-support kind in the user's domain.
constexpr const char* kApplicationSupportDirectoryCode = "14";
constexpr const char* kUserDomainMaskCode = "1";

// HOME wins when set and not empty; otherwise the password database entry for the real user id is
// read into a 16384-byte buffer, and any failure there gives an empty string.
std::string homeFolder() {
    const std::string home = environmentValue("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// $XDG_DATA_HOME when it is an absolute path (relative values do not count), else ~/.local/share.
std::string dataHome() {
    const std::string fromEnvironment = environmentValue("XDG_DATA_HOME");
    if (!fromEnvironment.empty() && fromEnvironment.front() == '/') return fromEnvironment;
    const std::string home = homeFolder();
    // A relative home is refused, so the result is always absolute or empty; makeDirectories
    // relies on the leading '/'.
    if (home.empty() || home.front() != '/') return {};
    return home + "/.local/share";
}

// Code 0 in its own domain; the platform codes go into userInfo as strings.
ErrorValue noPathError() {
    ErrorValue error;
    error.domain = "DirectoryLocationDomain";
    error.code = 0;
    error.userInfo[ErrorValue::kLocalizedDescriptionKey] = "No path found for directory in domain.";
    error.userInfo["NSSearchPathDirectory"] = kApplicationSupportDirectoryCode;
    error.userInfo["NSSearchPathDomainMask"] = kUserDomainMaskCode;
    return error;
}

// The description is the strerror text for the code, and the path is the level that failed rather
// than the full target.
ErrorValue creationError(int errorNumber, const std::string& path) {
    ErrorValue error;
    error.domain = ErrorValue::kPosixDomain;
    error.code = errorNumber;
    error.userInfo[ErrorValue::kLocalizedDescriptionKey] = std::strerror(errorNumber);
    error.userInfo[ErrorValue::kFilePathKey] = path;
    return error;
}

// Creates every missing level of an absolute path; 0 or the errno of the level that failed.
int makeDirectories(const std::string& path, std::string& failedPath) {
    // end stops at each '/' and at the end of the path, so "/a/b" tries "/a" and then "/a/b";
    // starting at 1 never tries to create the root.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') continue;
        const std::string level = path.substr(0, end);
        // Mode 0700, narrowed further by the umask; levels that already exist keep their mode.
        if (::mkdir(level.c_str(), 0700) == 0) continue;
        // Saved before stat, which may overwrite errno.
        const int mkdirError = errno;
        struct stat info {};
        if (mkdirError == EEXIST && ::stat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        failedPath = level;
        // A level that exists but is not a directory is reported as ENOTDIR.
        return mkdirError == EEXIST ? ENOTDIR : mkdirError;
    }
    return 0;
}

// Strips trailing slashes from base (keeping a lone "/") and slashes at both ends of component, so
// "/x/share/" and "/app/" give "/x/share/app"; an empty or all-slash component returns the trimmed
// base.
std::string joined(const std::string& base, const std::string& component) {
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t start = component.find_first_not_of('/');
    if (start == std::string::npos) return path;
    std::string tail = component.substr(start);
    while (!tail.empty() && tail.back() == '/') tail.pop_back();
    return path + "/" + tail;
}

}  // namespace

std::optional<std::string> findOrCreateDirectory(const std::optional<std::string>& appendPathComponent,
                                                 ErrorValue* error) {
    const std::string base = dataHome();
    if (base.empty()) {
        if (error != nullptr) *error = noPathError();
        return std::nullopt;
    }
    const std::string path = appendPathComponent ? joined(base, *appendPathComponent) : base;
    std::string failedPath;
    if (const int failure = makeDirectories(path, failedPath); failure != 0) {
        if (error != nullptr) *error = creationError(failure, failedPath);
        return std::nullopt;
    }
    // Clearing on success stops a reused ErrorValue from showing an earlier failure.
    if (error != nullptr) *error = ErrorValue{};
    return path;
}

std::string folderSafetyProblem(const std::string& path) {
    struct stat info {};
    // stat follows links, so owner and mode are those of the folder the path finally leads to.
    if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (info.st_uid != ::geteuid()) {
        return "The folder " + path + " belongs to another user; make it yours (chown " + std::to_string(::geteuid()) +
               " '" + path + "') or set XDG_DATA_HOME to a folder of your own.";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "The folder " + path + " is writable by others; allow only yourself to write into it (chmod go-w '" +
               path + "').";
    }
    return {};
}

// Fails when the folder cannot be made or when folderSafetyProblem finds a problem.
std::optional<std::string> applicationSupportDirectory(std::string* why) {
    ErrorValue error;
    auto path = findOrCreateDirectory(std::string(kProgramFolderName), &error);
    std::string problem;
    if (!path) {
        problem = "Unable to find or create application support directory: " + error.domain + " " +
                  std::to_string(error.code) + " " + error.localizedDescription();
    } else {
        problem = folderSafetyProblem(*path);
        // An unsafe folder is dropped, so a returned path has always passed the safety check.
        if (!problem.empty()) path.reset();
    }
    // When why is given it is always set, to an empty string on success.
    if (why != nullptr) {
        *why = problem;
    } else if (!problem.empty()) {
        Log::line(problem);
    }
    return path;
}

}  // namespace strido
