/*
 * Builds the relaunch argv; "stridorun-relaunch" becomes the shell's $0, so delay and program
 * arrive as $1 and $2.
 */
#include "update/relaunch_command.h"

#include "core/log.h"

namespace strido {

std::vector<std::string> relaunchCommand(float delay, const std::string& program) {
    return {"/bin/sh", "-c", "sleep \"$1\"; exec \"$2\"", "stridorun-relaunch", strprintf("%f", delay), program};
}

}  // namespace strido
