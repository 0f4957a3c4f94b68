#pragma once

#include <string>

namespace strido {

// The folder that holds the strings tables, the download agent and the other program resources:
// STRIDORUN_RESOURCE_DIR when set, else the folder fixed at build time.
std::string resourceDirectory();

// Reads an environment variable; empty text when unset.
std::string environmentValue(const char* name);

}  // namespace strido
