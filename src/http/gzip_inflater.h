#pragma once

#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace strido {

// zlib inflate with automatic detection of a zlib or gzip header, for gzip-encoded answers.
// A few kilobytes of gzip can stand for gigabytes, so every inflation has a bound: past maxBytes it stops
// and says so in *exceeded (when given).
class GzipInflater {
public:
    static std::optional<Bytes> inflate(const Bytes& compressed, std::uint64_t maxBytes, bool* exceeded = nullptr);
    // Inflates the file at fromPath into toPath; false when either file fails, the data is bad or the
    // result passes maxBytes.
    static bool inflateFile(const std::string& fromPath, const std::string& toPath, std::uint64_t maxBytes,
                            bool* exceeded = nullptr);
};

}  // namespace strido
