#pragma once

#include <functional>
#include <string>

namespace strido {

// Plain diagnostic lines, no levels: standard error by default. Tests and the CLI may redirect them.
// Each entry is one line: its controls are replaced (see Utf8Text::printable).
class Log {
public:
    using Sink = std::function<void(const std::string& line)>;

    static void line(const std::string& text);
    // printf-style convenience for the protocol's own log texts ("loop = %d").
    [[gnu::format(printf, 1, 2)]] static void format(const char* fmt, ...);
    // Replaces the sink; an empty sink restores standard error. Returns the previous sink.
    static Sink setSink(Sink sink);
};

// printf-style formatting into a std::string.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* fmt, ...);

}  // namespace strido
