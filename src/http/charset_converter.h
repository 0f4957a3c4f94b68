#pragma once

#include "core/bytes.h"

#include <optional>
#include <string>

namespace strido {

// Text conversion between UTF-8 and a named character set (IANA names, as in a charset= parameter).
class CharsetConverter {
public:
    // None when the charset is unknown or the bytes are not valid in it.
    static std::optional<std::string> toUTF8(const Bytes& bytes, const std::string& charset);
    static std::optional<Bytes> fromUTF8(const std::string& text, const std::string& charset);
};

}  // namespace strido
