#include "core/resource_paths.h"

#include <cstdlib>
#include <filesystem>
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
    const fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string{} : path.string();
}

std::string installedResourceDirectory(const std::string& program) {
    if (program.empty()) return {};
    const fs::path installed = fs::path(program).parent_path().parent_path() / "share" / "stridorun";
    std::error_code ec;
    return fs::is_directory(installed, ec) ? installed.string() : std::string{};
}

std::string resourceDirectory() {
    const std::string fromEnvironment = environmentValue("STRIDORUN_RESOURCE_DIR");
    if (!fromEnvironment.empty()) return fromEnvironment;
    const std::string installed = installedResourceDirectory(executablePath());
    return installed.empty() ? std::string(STRIDO_RESOURCE_DIR) : installed;
}

}  // namespace strido
