/*
 * Builds POSIX-domain error values that carry the system's message and the device path, and tells
 * which error numbers mean a terminal's device is gone.
 */
#include "serial/posix_error.h"

#include <cerrno>
#include <cstring>

namespace strido {

ErrorValue posixError(int error, const std::string& path) {
    return ErrorValue{ErrorValue::kPosixDomain,
                      error,
                      {{ErrorValue::kLocalizedDescriptionKey, std::strerror(error)}, {ErrorValue::kFilePathKey, path}}};
}

bool isDeviceGoneError(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EBADF; }

}  // namespace strido
