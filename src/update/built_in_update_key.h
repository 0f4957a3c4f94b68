#pragma once

#include "update/update_signature.h"

namespace strido {

// The key built into this program and its install helper: the public half of the key that signs
// their updates (the release key, or the build tree's own key for a development build).
const update_signature::PublicKey& builtInUpdateKey();
// False in a build configured without a signing key: no update can be trusted, so none is installed.
bool updateKeyBuiltIn();

}  // namespace strido
