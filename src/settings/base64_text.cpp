/*
 * Encodes with OpenSSL's EVP_EncodeBlock, which writes one unbroken run plus a terminating NUL,
 * and can split it into 64-character CR LF lines. Decoding keeps only alphabet characters (so
 * incoming '=' is discarded too), drops a lone leftover digit, pads again to a multiple of four
 * and decodes with EVP_DecodeBlock, then trims the zero bytes it yields for that padding.
 */
#include "settings/base64_text.h"

#include <openssl/evp.h>

#include <algorithm>

namespace strido {
namespace {

constexpr std::size_t kLineLength = 64;

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string breakIntoLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / kLineLength * 2);
    for (std::size_t i = 0; i < text.size(); i += kLineLength) {
        if (i > 0) out += "\r\n";
        out.append(text, i, kLineLength);
    }
    return out;
}

}  // namespace

std::string base64EncodedString(const Bytes& data) { return base64EncodedStringWithSeparateLines(data, true); }

std::string base64EncodedStringWithSeparateLines(const Bytes& data, bool separateLines) {
    // Four characters per three bytes, rounded up, plus the NUL: 5 bytes need 8 + 1.
    std::string encoded((data.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data.data(),
                                       static_cast<int>(data.size()));
    encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
    return separateLines ? breakIntoLines(encoded) : encoded;
}

Bytes dataFromBase64String(const std::string& text) {
    std::string digits;
    digits.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), inAlphabet);
    // A lone trailing digit carries fewer than 8 bits and makes no byte.
    if (digits.size() % 4 == 1) digits.pop_back();
    // Six digits get two '=', decode to 6 bytes, and lose 2 below, leaving 4.
    const std::size_t padding = (4 - digits.size() % 4) % 4;
    digits.append(padding, '=');

    Bytes out(digits.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(digits.data()),
                                       static_cast<int>(digits.size()));
    // A decoder failure gives empty data.
    if (length < 0) return {};
    // The block decoder counts the padded positions as zero bytes.
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

}  // namespace strido
