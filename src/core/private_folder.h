#pragma once

#include "core/unique_fd.h"

#include <string>

namespace strido {

// A folder only this user can change: a real folder (not a link), the user's own, that neither its
// group nor others may write. What the program finds in a folder anyone else could change (a device
// link, a lock) could be someone else's choice, so such places are used only when they are private.
class PrivateFolder {
public:
    PrivateFolder() = delete;

    // Whether path is a private folder; otherwise *why (when given) says which path is not used and
    // why, in the same words wherever the program refuses one.
    static bool check(const std::string& path, std::string* why);
    // Makes path (mode 0700) when it is missing, then opens it without following a link and checks the
    // folder opened; nothing (and *why) when it is not private.
    static UniqueFd make(const std::string& path, std::string* why);

    // $XDG_RUNTIME_DIR, when it is set to an absolute path; empty otherwise.
    static std::string runtimeDirectory();
    // The program's folder in the runtime folder ($XDG_RUNTIME_DIR/stridorun); empty without one.
    static std::string runtimeFolder();
};

}  // namespace strido
