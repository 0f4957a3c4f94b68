/*
 * Copies the generated key bytes once, on the first call, into the PublicKey array, and hands out
 * that one copy.
 */
#include "update/built_in_update_key.h"

#include "update_public_key.h"

namespace strido {

const update_signature::PublicKey& builtInUpdateKey() {
    static const update_signature::PublicKey key = [] {
        update_signature::PublicKey bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = kUpdatePublicKey[i];
        return bytes;
    }();
    return key;
}

bool updateKeyBuiltIn() { return kUpdateKeyBuiltIn; }

}  // namespace strido
