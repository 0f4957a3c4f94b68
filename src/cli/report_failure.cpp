#include "cli/commands.h"
#include "cli/outcome.h"
#include "core/utf8_text.h"

#include <cstdio>

namespace strido {

int reportFailure(const Outcome& outcome) {
    // The message may carry what the watch or the web service sent.
    std::fprintf(stderr, "stridorun-cli: %s\n", Utf8Text::printable(outcome.message).c_str());
    return outcome.exitCode;
}

}  // namespace strido
