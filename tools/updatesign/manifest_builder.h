#pragma once

#include <optional>
#include <string>

#include "update/update_manifest.h"

namespace strido {

// The manifest of a staged "StridoRun.app": every file and folder below it with its size, SHA-256 and
// the mode the install gives it (0755 for a file anyone may run, 0644 for the rest, 0755 for folders).
// Nothing when the folder holds anything but plain files and folders, or a name a manifest cannot carry.
std::optional<UpdateManifest> manifestOfFolder(const std::string& appFolder, const std::string& version,
                                               const std::string& keyId, std::string& problem);

// Writes the manifest and its signature beside `appFolder`, under the names the installer looks for.
bool writeSignedManifest(const std::string& appFolder, const std::string& text, const std::string& signature);

}  // namespace strido
