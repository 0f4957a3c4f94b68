/*
 * Splits versions at dots and compares them part by part as digit strings, so no part is ever
 * converted to an integer.
 */
#include "update/update_version.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace strido {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, which
// valid then refuses.
std::vector<std::string_view> parts(std::string_view text) {
    std::vector<std::string_view> found;
    for (;;) {
        const auto dot = text.find('.');
        found.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return found;
        text.remove_prefix(dot + 1);
    }
}

// Numbers of any length compare as digit strings without their leading zeros: no overflow.
int compareNumbers(std::string_view a, std::string_view b) {
    // Leading zeros are dropped, an all-zero part becoming empty, so "007" equals "7" and "0"
    // equals "00"; after that the longer string is larger, so "10" is over "9".
    const auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool UpdateVersion::valid(const std::string& text) {
    if (text.empty() || text.size() > kMaxLength) return false;
    const auto found = parts(text);
    return std::all_of(found.begin(), found.end(), [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), isDigit);
    });
}

// Example: "1.10" against "1.9" ties on 1, then 10 beats 9 by length, giving 1.
int UpdateVersion::compare(const std::string& a, const std::string& b) {
    const auto left = parts(a);
    const auto right = parts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string_view x = i < left.size() ? left[i] : "0";
        const std::string_view y = i < right.size() ? right[i] : "0";
        if (const int c = compareNumbers(x, y); c != 0) return c;
    }
    return 0;
}

}  // namespace strido
