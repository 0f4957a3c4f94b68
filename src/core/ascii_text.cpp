/*
 * Implements ASCII-only case mapping, case-blind comparison and splitting. Only the letters A to Z
 * and a to z change case, and every other byte is left untouched.
 */
#include "core/ascii_text.h"

#include <algorithm>

namespace strido {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string AsciiText::lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

std::string AsciiText::upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upperAscii);
    return text;
}

bool AsciiText::equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The four-iterator std::equal also compares the lengths, so "ab" and "ABC" differ. Each pair
    // of characters is compared after both are lowered.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::vector<std::string> AsciiText::split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // When no separator is left, npos as the length takes the rest. For "a,,b" this gives "a"
        // from 0 to 1, "" at 2, then "b" to the end.
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

}  // namespace strido
