#pragma once

#include "core/bytes.h"

#include <string>

namespace strido {

// RFC 4648 Base64 with "=" padding, broken into lines of 64 characters joined by CR LF.
std::string base64EncodedString(const Bytes& data);
// The same, with the line breaks only when separateLines is set.
std::string base64EncodedStringWithSeparateLines(const Bytes& data, bool separateLines);
// Decodes, skipping every character outside the Base64 alphabet (line breaks included).
Bytes dataFromBase64String(const std::string& text);

}  // namespace strido
