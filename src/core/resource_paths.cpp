#include "core/resource_paths.h"

#include <cstdlib>

#ifndef STRIDO_RESOURCE_DIR
#error "STRIDO_RESOURCE_DIR must be defined by the build"
#endif

namespace strido {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string(value);
}

std::string resourceDirectory() {
    const std::string fromEnvironment = environmentValue("STRIDORUN_RESOURCE_DIR");
    return fromEnvironment.empty() ? std::string(STRIDO_RESOURCE_DIR) : fromEnvironment;
}

}  // namespace strido
