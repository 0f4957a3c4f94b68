#include "cli/commands.h"
#include "cli/outcome.h"

#include <cstdio>

namespace strido {

int reportFailure(const Outcome& outcome) {
    std::fprintf(stderr, "stridorun-cli: %s\n", outcome.message.c_str());
    return outcome.exitCode;
}

}  // namespace strido
