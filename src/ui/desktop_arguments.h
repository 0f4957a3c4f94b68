#pragma once

#include <cstdio>
#include <optional>

namespace strido {

// The desktop program's own options, answered before the window system is needed: the toolkit aborts
// when it finds no display, so "--help" and a mistyped option must be dealt with first to work on a
// machine without one (over ssh, in a script). The toolkit's own options pass through to it.
class DesktopArguments {
public:
    DesktopArguments() = delete;

    // The exit status when the arguments are answered here (--version, --help: 0; anything unknown:
    // 2, with a word on standard error), or nothing when the program goes on to open its window.
    static std::optional<int> answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
};

}  // namespace strido
