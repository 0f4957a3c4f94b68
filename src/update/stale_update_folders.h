#pragma once

#include <chrono>
#include <string>

namespace strido {

// The private folder an update is unpacked into: this prefix and six random characters, in the
// temporary folder.
inline constexpr const char* kUpdateFolderPrefix = "stridorun-update-";

// Removes the unpacked updates left in `tempFolder` by a window that went away before the install
// ended (closed while the rights dialog was open, say), each a whole copy of the program: folders with
// the update folder's name, owned by this user, not changed for a day. Another user's folder, a link,
// a file or a younger folder (an install under way) is left alone. Returns how many were removed.
int removeStaleUpdateFolders(const std::string& tempFolder, std::chrono::system_clock::time_point now);

}  // namespace strido
