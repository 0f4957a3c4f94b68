/*
 * Compares dotted version texts one part at a time. splitDots cuts at every dot and keeps empty
 * parts. compareVersions pads the shorter list with "0" and treats empty parts as "0". comparePart
 * orders two all-digit parts by value and any other pair by byte comparison.
 */
#include "core/version_order.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace strido {
namespace {

std::vector<std::string> splitDots(const std::string& v) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : v) {
        if (c == '.') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The last part is always pushed, so "1." gives "1" and "", and "" gives one empty part.
    parts.push_back(part);
    return parts;
}

bool isNumber(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

int comparePart(const std::string& a, const std::string& b) {
    if (isNumber(a) && isNumber(b)) {
        const auto trim = [](const std::string& s) {
            const auto first = s.find_first_not_of('0');
            // Stripping leading zeros lets length decide first with no integer overflow. For
            // example, "10" against "9" gives sizes 2 and 1, so the result is 1. An all-zero part
            // becomes "0".
            return first == std::string::npos ? std::string("0") : s.substr(first);
        };
        const std::string x = trim(a);
        const std::string y = trim(b);
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    auto pa = splitDots(a);
    auto pb = splitDots(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, "0");
    pb.resize(n, "0");
    for (std::size_t i = 0; i < n; ++i) {
        // For example, "1.10" against "1.9.0" pads to 1,10,0 and 1,9,0, and 10 > 9 gives 1.
        if (const int c = comparePart(pa[i].empty() ? "0" : pa[i], pb[i].empty() ? "0" : pb[i]); c != 0) return c;
    }
    return 0;
}

}  // namespace strido
