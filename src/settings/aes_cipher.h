#pragma once

#include "core/bytes.h"

#include <optional>
#include <string>

namespace strido {

// AES-256 in cipher-block chaining mode with PKCS#7 padding, plus the text forms the settings file and
// callers use. Keys shorter than 32 bytes are padded with zero bytes, longer ones cut after 32 bytes; the
// vector is built the same way to 16 bytes, all zero when none is given.
class AESCipher {
public:
    AESCipher() = delete;

    // Sealed bytes, or nothing on failure ("[ERROR] failed to encrypt|CryptoStatus: %d" is logged).
    static std::optional<Bytes> encryptData(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv);
    // Clear bytes, or nothing on failure ("[ERROR] failed to decrypt| CryptoStatus: %d" is logged),
    // for instance when the padding does not check out under the given key.
    static std::optional<Bytes> decryptData(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv);

    // Lowercase hexadecimal, two digits per byte; nothing for nothing, empty text for no bytes.
    static std::optional<std::string> hexStringForData(const std::optional<Bytes>& data);
    // Never fails: the text is lowercased and read two characters per byte, a character that is not a
    // hexadecimal digit counting as 0 and a final lone character giving the high half of a last byte.
    static std::optional<Bytes> dataForHexString(const std::optional<std::string>& text);

    // Base64 of the text's UTF-8 bytes sealed with the key text's UTF-8 bytes and no vector; with
    // separateLines the Base64 text is broken into lines of 64 characters joined by CR LF.
    static std::optional<std::string> encryptBase64String(const std::string& text, const std::string& keyString,
                                                          bool separateLines);
    // The clear text, or nothing when unsealing fails.
    static std::optional<std::string> decryptBase64String(const std::string& base64, const std::string& keyString);

    // 16 random bytes for callers that want a vector of their own.
    static Bytes generateIv();
};

}  // namespace strido
