#pragma once

#include "core/error_value.h"

#include <string>

namespace strido {

// An error in the POSIX domain: the error number, the system's text for it and the device path.
ErrorValue posixError(int error, const std::string& path);

// True for the error numbers a terminal answers once its device has gone (cable pulled, pseudo-terminal
// master closed).
bool isDeviceGoneError(int error);

}  // namespace strido
