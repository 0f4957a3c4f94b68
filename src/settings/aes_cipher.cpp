/*
 * Wraps OpenSSL's EVP interface for AES-256-CBC with its default padding, and adds hexadecimal and
 * Base64 text forms around it. Both directions go through one routine, which fits key and vector
 * to fixed sizes and runs init, update and final. On any failure it logs a status code and returns
 * nothing. The text helpers copy string bytes unchanged, and the Base64 variants always pass no
 * vector, which means a zero vector. generateIv draws from OpenSSL's random generator.
 */
#include "settings/aes_cipher.h"

#include "core/log.h"
#include "settings/base64_text.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace strido {
namespace {

// A 256-bit key and the AES block size, which is also the vector length.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Copies bytes into a zero-filled buffer of N bytes, cutting what does not fit.
template <std::size_t N>
std::array<unsigned char, N> fitted(const Bytes& bytes) {
    std::array<unsigned char, N> buffer{};
    // For example a 5-byte key fills bytes 0 to 4 and leaves 27 zeros, while a 40-byte key loses
    // its last 8.
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), buffer.begin());
    return buffer;
}

// The library's status for the log line; a failure that left no queued error still reads as non-zero.
int cryptoStatus() {
    // Takes the oldest queued error and clears the rest, so a later failure does not report stale
    // codes; masking the top bit keeps the value a non-negative int.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code == 0 ? -1 : static_cast<int>(code & 0x7fffffff);
}

enum class Direction { Seal, Unseal };

std::optional<Bytes> runCipher(Direction direction, const Bytes& data, const Bytes& key,
                               const std::optional<Bytes>& iv) {
    const auto keyBuffer = fitted<kKeySize>(key);
    const auto ivBuffer = fitted<kBlockSize>(iv.value_or(Bytes{}));
    const int encrypt = direction == Direction::Seal ? 1 : 0;

    // Sealing adds up to one block of padding (20 bytes in give 32 out), so one extra block is
    // reserved; unsealing never writes more than its input.
    Bytes out(data.size() + kBlockSize);
    int updateLength = 0;
    int finalLength = 0;
    CipherContext context(EVP_CIPHER_CTX_new());
    // The chain stops at the first step that fails, and a null context counts as a failure; final
    // is where unsealing checks and strips the padding.
    const bool ok = context &&
                    EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBuffer.data(), ivBuffer.data(),
                                      encrypt) == 1 &&
                    EVP_CipherUpdate(context.get(), out.data(), &updateLength, data.data(),
                                     static_cast<int>(data.size())) == 1 &&
                    EVP_CipherFinal_ex(context.get(), out.data() + updateLength, &finalLength) == 1;
    if (!ok) {
        if (direction == Direction::Seal) {
            Log::format("[ERROR] failed to encrypt|CryptoStatus: %d", cryptoStatus());
        } else {
            Log::format("[ERROR] failed to decrypt| CryptoStatus: %d", cryptoStatus());
        }
        return std::nullopt;
    }
    // Trims the reserved space to what update and final actually wrote.
    out.resize(static_cast<std::size_t>(updateLength + finalLength));
    return out;
}

// Copies the bytes as they are; the result is UTF-8 only if the text already was.
Bytes utf8Bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only ASCII letters are shifted; all other bytes, including UTF-8 multi-byte sequences, pass
// through.
unsigned char asciiLowered(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// The text in lower case by the full Unicode case mapping, which may change its length ("\u0130"
// becomes "i\u0307"). Bytes that are not UTF-8 have no case beyond ASCII.
std::string lowerCased(const std::string& text) {
    // Valid UTF-8 is lowered by GLib; when the text is not UTF-8 or GLib returns null, only ASCII
    // letters are lowered.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        const std::unique_ptr<gchar, decltype(&g_free)> lower(
            g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
        if (lower) return lower.get();
    }
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLowered);
    return lower;
}

}  // namespace

std::optional<Bytes> AESCipher::encryptData(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv) {
    return runCipher(Direction::Seal, data, key, iv);
}

std::optional<Bytes> AESCipher::decryptData(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv) {
    return runCipher(Direction::Unseal, data, key, iv);
}

std::optional<std::string> AESCipher::hexStringForData(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    // Each byte gives its high nibble, then its low one: 0x3f gives "3f".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data->size() * 2);
    for (const std::uint8_t byte : *data) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::optional<Bytes> AESCipher::dataForHexString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto lower = lowerCased(*text);
    Bytes out;
    // Odd lengths round up: 3 characters give 2 bytes.
    out.reserve((lower.size() + 1) / 2);
    for (std::size_t i = 0; i < lower.size(); i += 2) {
        const int high = hexDigitValue(static_cast<unsigned char>(lower[i]));
        // For example a lone "a" gives 0xa0 and "zz" gives 0x00; each byte of a multi-byte
        // character is read as a non-digit.
        int byte = high < 0 ? 0 : high << 4;
        if (i + 1 < lower.size()) {
            const int low = hexDigitValue(static_cast<unsigned char>(lower[i + 1]));
            if (low >= 0) byte |= low;
        }
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

std::optional<std::string> AESCipher::encryptBase64String(const std::string& text, const std::string& keyString,
                                                          bool separateLines) {
    // With no vector the zero vector is used, so the same text and key always seal to the same
    // bytes.
    const auto sealed = encryptData(utf8Bytes(text), utf8Bytes(keyString), std::nullopt);
    if (!sealed) return std::nullopt;
    return base64EncodedStringWithSeparateLines(*sealed, separateLines);
}

std::optional<std::string> AESCipher::decryptBase64String(const std::string& base64, const std::string& keyString) {
    // Input whose decoded length is not a whole number of blocks fails in decryptData; clear bytes
    // become the string without any UTF-8 check.
    const auto clear = decryptData(dataFromBase64String(base64), utf8Bytes(keyString), std::nullopt);
    if (!clear) return std::nullopt;
    return std::string(clear->begin(), clear->end());
}

Bytes AESCipher::generateIv() {
    Bytes iv(kBlockSize);
    // On failure the result is empty rather than 16 bytes, so callers have to check its size.
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        Log::line("[ERROR] no random bytes for an initialisation vector");
        return {};
    }
    return iv;
}

}  // namespace strido
