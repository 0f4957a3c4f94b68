#pragma once

#include "core/error_value.h"

#include <optional>
#include <string>

namespace strido {

// The user's data folder ($XDG_DATA_HOME, default ~/.local/share) with appendPathComponent (which may hold
// several levels) appended, created with every missing level (mode 0700 for the levels it creates). The
// path, or nothing: then *error, when given, says why ("DirectoryLocationDomain" when no data folder can be
// found, the POSIX domain when creating failed); on success *error is cleared.
std::optional<std::string> findOrCreateDirectory(const std::optional<std::string>& appendPathComponent,
                                                 ErrorValue* error = nullptr);

// The program's per-user folder, $XDG_DATA_HOME/stridorun (default ~/.local/share/stridorun), created on
// demand at every call; nothing when it cannot be found or created, or is not safe to write into (see
// folderSafetyProblem), with the reason in *why when given, else logged. It holds "setting.plst", "dl.bin",
// "dl.bin.gz", "fw.bin" and "update-tool.zip".
std::optional<std::string> applicationSupportDirectory(std::string* why = nullptr);

// Why files the program writes may not live in this folder, with how to fix it: another user owns it, or
// its group or others may write into it (and so plant links where the program's files go). Empty when
// it is safe.
std::string folderSafetyProblem(const std::string& path);

}  // namespace strido
