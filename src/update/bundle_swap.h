#pragma once

#include <string>

namespace strido {

// Puts a new "StridoRun.app" in place of the installed one: the new folder is copied beside the
// installed one under a hidden name and the two are then swapped by a rename, so the installed path
// always holds either the whole old program or the whole new one, never a half-copied one.
//
// The copy runs with administrator rights when the install needs them, from a folder the user owns, so
// it trusts nothing there: it follows no symbolic link, takes only plain files and folders, and gives
// every file fixed permissions (programs in "bin" 0755, the rest 0644, folders 0755), so no set-id bit
// or writable file comes across.
class BundleSwap {
public:
    static constexpr const char* kBundleName = "StridoRun.app";

    // Both paths absolute and named "StridoRun.app"; `installed` must be an existing folder.
    // Returns an empty text on success, otherwise what went wrong; the installed folder is then as it
    // was and nothing is left beside it.
    static std::string install(const std::string& source, const std::string& installed);
};

}  // namespace strido
