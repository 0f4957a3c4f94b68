#pragma once

#include <string>
#include <vector>

namespace strido {

// The folder that holds the strings tables, the download agent and the other program resources:
// STRIDORUN_RESOURCE_DIR when set; else "share/stridorun" beside the program's "bin" folder, which is
// where an installed program keeps them; else the source tree's folder fixed at build time, for
// programs run from the build tree.
std::string resourceDirectory();

// Files that belong to the user's machine rather than to the program, such as the watch maker's
// download agent, live outside the program's folder, so that no update or package upgrade replaces them.
// They are searched for, in this order, in the user's own folder ($XDG_DATA_HOME/stridorun, by default
// ~/.local/share/stridorun), in each $XDG_DATA_DIRS entry's stridorun folder (by default
// /usr/local/share/stridorun, then /usr/share/stridorun), and last in the resource folder. Relative
// XDG entries are skipped, as the XDG rules ask.
std::vector<std::string> dataSearchFolders();
// The first of those folders of the user's: empty when neither XDG_DATA_HOME nor HOME names a folder.
std::string userDataFolder();
// The path of the first regular file called name in dataSearchFolders(); empty when none holds one.
std::string findDataFile(const std::string& name);

// The installed resource folder that belongs to a program file ("share/stridorun" beside its "bin"
// folder), or empty when there is none.
std::string installedResourceDirectory(const std::string& program);

// The running program's own file, symbolic links resolved; empty when the system cannot tell.
std::string executablePath();

// Reads an environment variable; empty text when unset.
std::string environmentValue(const char* name);

}  // namespace strido
