#pragma once

#include <string>

namespace strido {

// Why the watch's port, which is there, cannot be opened, and what mends it, in the interface language
// and on one line: no permission (with "in the group but not in this login" told apart) or held by
// another process (named when /proc shows it). Empty for any other error, which is not about access.
// The login and sync windows, the command line and the plug-in sync's notification all say this.
std::string portProblemText(int error, const std::string& path);

}  // namespace strido
