#include "core/bytes.h"

namespace strido {

// Each byte becomes its high and low nibble digits, so 0x3A gives "3A". Three characters per byte
// covers the separators.
std::string hexDump(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) text.push_back(' ');
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

}  // namespace strido
