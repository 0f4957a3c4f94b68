#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "update/signed_update.h"
#include "update/update_check.h"

namespace strido {

// Puts a new "StridoRun.app" in place of the installed one: the unpacked update is checked and copied
// in one pass (SignedUpdate) into a hidden folder beside the installed one, and the two are then
// swapped by a rename, so the installed path always holds either the whole old program or the whole
// new one, never a half-copied or unchecked one.
//
// The copy runs with administrator rights when the install needs them, from a folder the user owns,
// so it trusts nothing there: every file is the signed manifest's, read once through the descriptor it
// was checked by, and given the manifest's mode (0755 or 0644, folders 0755), so no set-id bit or
// writable file comes across.
class BundleSwap {
public:
    static constexpr const char* kBundleName = "StridoRun.app";

    // `unpacked` holds the update (SignedUpdate), made by `owner`; `installed` is an absolute path
    // named "StridoRun.app" of an existing folder. On any refusal the installed folder is as it was
    // and nothing is left beside it.
    static UpdateRefusal install(const std::string& unpacked, const std::string& installed, uid_t owner,
                                 const SignedUpdate::Keys& keys);

    // Whether a program folder belongs to the system's package manager by where it lies.
    static bool packageManaged(const std::filesystem::path& appFolder);
};

}  // namespace strido
