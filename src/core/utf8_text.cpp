/*
 * Validates and cleans outside UTF-8 text. One decoder, sequenceAt, reads the sequence at a
 * position and returns its length and code point, or 0 for malformed bytes. isValid, printable,
 * displayable and shortened all walk the text with it, and each treats a malformed byte its own
 * way: it rejects the text, writes '?', writes U+FFFD, or counts it as one character. isControl is
 * the set that printable replaces and displayable drops. displayableVersion cuts the text first
 * and only then adds the isolating marks.
 */
#include "core/utf8_text.h"

#include <algorithm>
#include <cstdint>

namespace strido {
namespace {

// The length of the well-formed sequence at `at` and its code point, or 0 when the bytes there are not one.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    // Callers only call this with at < text.size(), so this read and the size subtraction below
    // stay in range.
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // The lead byte sets the length and the smallest code point that length may encode. For
    // example, C0 80 decodes to 0, which is below 0x80, so this overlong form returns 0.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        // A continuation byte, or a lead of 0xF8 and up, cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds its low 6 bits.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // Values past U+10FFFF that a 4-byte lead can still encode are rejected here, as are UTF-16
    // surrogate values.
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return 0;
    return length;
}

bool isDirectionControl(std::uint32_t codePoint) {
    return codePoint == 0x200E || codePoint == 0x200F || codePoint == 0x061C ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool isControl(std::uint32_t codePoint) {
    // C0 covers tab, line feed and carriage return as well; 0x80 to 0x9F is C1.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || isDirectionControl(codePoint);
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";    // U+FFFD
constexpr const char* kFirstStrongIsolate = "\xE2\x81\xA8";  // U+2068
constexpr const char* kPopIsolate = "\xE2\x81\xA9";          // U+2069
constexpr const char* kEllipsis = "\xE2\x80\xA6";            // U+2026

}  // namespace

bool Utf8Text::isValid(std::string_view text) {
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string Utf8Text::printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceAt(text, at, codePoint);
        // A malformed byte is replaced on its own, and the scan resumes at the next byte. This way
        // a well-formed sequence right after a stray byte is kept, and each bad byte gives one
        // '?'.
        if (length == 0 || isControl(codePoint)) {
            out.push_back('?');
            at += length == 0 ? 1 : length;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string Utf8Text::displayable(std::string_view text) {
    std::string out;
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceAt(text, at, codePoint);
        if (length == 0) {
            out += kReplacement;
            ++at;
            continue;
        }
        // Control and direction characters are dropped without a trace. Because U+2068 and U+2069
        // are among them, the only isolating marks in the result are the pair added below.
        if (!isControl(codePoint)) out.append(text.substr(at, length));
        at += length;
    }
    // Text made only of controls also ends up empty and gets no marks.
    return out.empty() ? out : kFirstStrongIsolate + out + kPopIsolate;
}

std::string Utf8Text::withoutIsolation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = text.substr(at);
        // rfind(mark, 0) == 0 is a starts-with test. Every occurrence is removed, not only an
        // outer pair, and each mark is 3 bytes long.
        if (rest.rfind(kFirstStrongIsolate, 0) == 0 || rest.rfind(kPopIsolate, 0) == 0) {
            at += 3;
            continue;
        }
        // Other bytes are copied one at a time, so malformed bytes pass through unchanged.
        out.push_back(text[at++]);
    }
    return out;
}

std::string Utf8Text::shortened(std::string_view text, std::size_t maxCharacters) {
    // A limit of 0 leaves no room even for the ellipsis.
    if (maxCharacters == 0) return {};
    std::uint32_t codePoint = 0;
    std::size_t characters = 0;
    std::size_t keep = 0;  // bytes of the first maxCharacters - 1 characters
    for (std::size_t at = 0; at < text.size();) {
        // A malformed byte counts as a one-byte character, so the scan always moves forward.
        const std::size_t length = std::max<std::size_t>(sequenceAt(text, at, codePoint), 1);
        // keep becomes the start of the maxCharacters-th character, which is the byte length of
        // the first maxCharacters - 1 characters.
        if (++characters == maxCharacters) keep = at;
        // The text is cut only when a character past the limit exists. For example, "abcdef" with
        // a limit of 4 sets keep to 3 at 'd' and returns "abc…", which is 4 characters. "abcd" is
        // returned whole.
        if (characters > maxCharacters) return std::string(text.substr(0, keep)) + kEllipsis;
        at += length;
    }
    return std::string(text);
}

std::string Utf8Text::displayableVersion(std::string_view text) {
    // Shortening after displayable could cut off the closing U+2069, so the cut comes first.
    return displayable(shortened(text, kMaxVersionLength));
}

}  // namespace strido
