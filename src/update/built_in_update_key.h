#pragma once

#include "update/update_signature.h"

namespace strido {

// The key built into this program and its install helper: the public half of the key that signs
// their updates (the release key, or the build tree's own key for a development build).
const update_signature::PublicKey& builtInUpdateKey();

}  // namespace strido
