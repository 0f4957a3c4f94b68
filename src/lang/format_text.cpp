/*
 * Scans a format once, left to right. fillFormat and formatPlaceholders share the same two
 * predicates, so they always agree on what counts as a placeholder and what counts as an escaped
 * percent.
 */
#include "lang/format_text.h"

namespace strido {
namespace {

bool isPlaceholder(std::string_view format, std::size_t at) {
    return at + 1 < format.size() && format[at] == '%' && (format[at + 1] == '@' || format[at + 1] == 'd');
}

bool isEscapedPercent(std::string_view format, std::size_t at) {
    return at + 1 < format.size() && format[at] == '%' && format[at + 1] == '%';
}

}  // namespace

std::string fillFormat(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size());
    std::size_t nextArg = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // "%%" is checked first, so in "%%d" the pair becomes one percent sign and "d" stays plain
        // text. For example, "%d%%" with {"7"} gives "7%".
        if (isEscapedPercent(format, i)) {
            out.push_back('%');
            ++i;
        } else if (isPlaceholder(format, i) && nextArg < args.size()) {
            out += args[nextArg++];
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

std::vector<std::string> formatPlaceholders(std::string_view format) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (isEscapedPercent(format, i)) {
            ++i;
        } else if (isPlaceholder(format, i)) {
            found.emplace_back(format.substr(i, 2));
            ++i;
        }
    }
    return found;
}

}  // namespace strido
