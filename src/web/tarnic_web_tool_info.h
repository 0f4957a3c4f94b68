#pragma once

#include <string>

namespace strido {

// The web service's answer to the last successful tool check, and where the tool archive goes on disk.
// A non-empty downloadUrl is what tells the windows that a newer tool exists.
struct TarnicWebToolInfo {
    std::string version;          // "number"
    std::string downloadUrl;      // "url"
    std::string downloadAppPath;  // application folder + "update-tool.zip", fixed at set-up
    std::string changelogUrl;     // "changeLog"
    std::string zipUrl;           // "zipUrl"
};

}  // namespace strido
