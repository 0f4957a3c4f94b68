#pragma once

#include <string>
#include <vector>

namespace strido {

// The command that starts the program again once this one has quit: a shell in a session of its own
// waits `delay` seconds (printed with six decimals, "3.000000" for 3), then runs the program. The
// program's path reaches the shell as an argument, never inside the shell's text.
std::vector<std::string> relaunchCommand(float delay, const std::string& program);

}  // namespace strido
