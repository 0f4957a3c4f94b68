#pragma once

#include "core/bytes.h"

#include <optional>
#include <string>

namespace strido {

// Text conversion between named character sets (IANA names, as in a charset= parameter, or any name
// iconv knows). Conversions into a stateful set such as ISO-2022-JP end back in its initial state.
class CharsetConverter {
public:
    // None when either charset is unknown or the bytes are not valid in the source charset.
    static std::optional<std::string> convert(const std::string& text, const std::string& to,
                                              const std::string& from);
    static std::optional<std::string> toUTF8(const Bytes& bytes, const std::string& charset);
    static std::optional<Bytes> fromUTF8(const std::string& text, const std::string& charset);
};

}  // namespace strido
