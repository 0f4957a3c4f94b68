#pragma once

#include <string>

namespace strido {

// The folder that holds the strings tables, the download agent and the other program resources:
// STRIDORUN_RESOURCE_DIR when set; else "share/stridorun" beside the program's "bin" folder, which is
// where an installed program keeps them; else the source tree's folder fixed at build time, for
// programs run from the build tree.
std::string resourceDirectory();

// The installed resource folder that belongs to a program file ("share/stridorun" beside its "bin"
// folder), or empty when there is none.
std::string installedResourceDirectory(const std::string& program);

// The running program's own file, symbolic links resolved; empty when the system cannot tell.
std::string executablePath();

// Reads an environment variable; empty text when unset.
std::string environmentValue(const char* name);

}  // namespace strido
