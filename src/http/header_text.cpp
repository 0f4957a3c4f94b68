/*
 * Case folding and comparison pass straight to AsciiText; trimming is the only operation done
 * here.
 */
#include "http/header_text.h"

#include "core/ascii_text.h"

#include <utility>

namespace strido {

std::string HeaderText::lowerCase(std::string text) { return AsciiText::lowerCase(std::move(text)); }

bool HeaderText::equalsIgnoringCase(const std::string& a, const std::string& b) {
    return AsciiText::equalsIgnoringCase(a, b);
}

std::string HeaderText::trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // A string of only spaces and tabs, or an empty one, trims to empty.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace strido
