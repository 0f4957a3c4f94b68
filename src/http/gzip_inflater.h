#pragma once

#include "core/bytes.h"

#include <optional>
#include <string>

namespace strido {

// zlib inflate with automatic detection of a zlib or gzip header, for gzip-encoded answers.
class GzipInflater {
public:
    static std::optional<Bytes> inflate(const Bytes& compressed);
    // Inflates the file at fromPath into toPath; false when either file fails or the data is bad.
    static bool inflateFile(const std::string& fromPath, const std::string& toPath);
};

}  // namespace strido
