#pragma once

#include <string>

namespace strido {

// Encodes a body in the gzip format (RFC 1952) for "Content-Encoding: gzip" answers.
std::string gzipEncode(const std::string& data);

}  // namespace strido
