#pragma once

#include "core/error_value.h"

#include <optional>
#include <string>

namespace strido {

// The program's per-user folder, $XDG_DATA_HOME/stridorun (default ~/.local/share/stridorun), created on
// demand at every call; nothing when it cannot be found or created (logged). It holds "setting.plst",
// "dl.bin", "dl.bin.gz", "fw.bin" and "update-tool.zip".
std::optional<std::string> applicationSupportDirectory();

}  // namespace strido
