#pragma once

#include <string>
#include <sys/types.h>

#include "update/update_check.h"
#include "update/update_signature.h"

namespace strido {

// Checks an unpacked update: the folder that holds "StridoRun.app", its manifest and the manifest's
// signature, and nothing else. The manifest must be signed by `key` and carry a version newer than
// `runningVersion`; every file and folder of "StridoRun.app" must be the one it lists, no more and no
// less, with the size and SHA-256 it gives. The folder is the user's and may change while it is read,
// so nothing is taken on trust: every entry is opened without following a link and without blocking,
// and what was opened is what is checked (a plain file or a folder, owned by `owner`, a file with no
// second hard link). Each file is hashed from the descriptor it is read through.
//
// With a folder descriptor `copyInto`, the same pass copies "StridoRun.app" into that folder as it
// checks it, with the manifest's modes, so what lands there is exactly what was hashed; after a
// refusal the folder holds a partial copy for the caller to remove.
class SignedUpdate {
public:
    struct Keys {
        const update_signature::PublicKey& key;
        std::string runningVersion;
    };

    static UpdateRefusal check(const std::string& folder, uid_t owner, const Keys& keys, int copyInto = -1);
    // The built-in key and this program's own version.
    static Keys builtIn();
};

}  // namespace strido
