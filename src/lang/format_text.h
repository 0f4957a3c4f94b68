#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace strido {

// Fills a looked-up format: each "%@" or "%d" takes the next argument in order and "%%" is a percent sign.
// Any other "%" sequence, and a placeholder left without an argument, stays as it is.
std::string fillFormat(std::string_view format, const std::vector<std::string>& args);

// fillFormat with numbers and texts as arguments.
template <typename... Args>
std::string formatText(std::string_view format, const Args&... args) {
    const auto asText = [](const auto& arg) -> std::string {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(arg)>>) {
            return std::to_string(arg);
        } else {
            return std::string(arg);
        }
    };
    return fillFormat(format, std::vector<std::string>{asText(args)...});
}

// The "%@" and "%d" placeholders of a format, in order (a "%%" is none), e.g. "%d%%" gives {"%d"}.
std::vector<std::string> formatPlaceholders(std::string_view format);

}  // namespace strido
