/*
 * Converts text between charsets through iconv. Any spelling of UTF-8 is normalized first, and
 * both names open one handle. The input is fed through until it is all taken, then a step with no
 * input returns a stateful output charset to its initial state.
 */
#include "core/charset_converter.h"

#include "core/ascii_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace strido {

namespace {

struct IconvCloser {
    void operator()(iconv_t* handle) const { iconv_close(*handle); }
};

bool isUTF8Name(const std::string& name) {
    const std::string lower = AsciiText::lowerCase(name);
    return lower == "utf-8" || lower == "utf8";
}

// Runs one iconv step until it has taken all its input, growing output as needed; false on bad input.
// With no input it writes the sequence that returns a stateful charset to its initial state.
bool convertStep(iconv_t handle, char** in, std::size_t* inLeft, std::string& output, std::size_t& produced) {
    for (;;) {
        auto* out = output.data() + produced;
        std::size_t outLeft = output.size() - produced;
        const auto result = iconv(handle, in, inLeft, &out, &outLeft);
        // produced is recomputed from outLeft before any resize, because resizing can move the
        // buffer and invalidate out.
        produced = output.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) return true;
        // E2BIG only means the output is full. The buffer doubles and iconv resumes, since in and
        // inLeft already point past what was converted; any other error means bad input.
        if (errno != E2BIG) return false;
        output.resize(output.size() * 2);
    }
}

}  // namespace

std::optional<std::string> CharsetConverter::convert(const std::string& text, const std::string& to,
                                                     const std::string& from) {
    iconv_t handle = iconv_open(isUTF8Name(to) ? "UTF-8" : to.c_str(), isUTF8Name(from) ? "UTF-8" : from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // The unique_ptr holds the local handle's address, so the handle is closed on every return
    // below.
    const std::unique_ptr<iconv_t, IconvCloser> closer(&handle);

    // Four bytes per input byte plus 16 usually fits in one pass, so 10 input bytes start with 56
    // bytes of room.
    std::string output(text.size() * 4 + 16, '\0');
    std::size_t produced = 0;
    auto* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    if (!convertStep(handle, &in, &inLeft, output, produced)) return std::nullopt;
    if (!convertStep(handle, nullptr, nullptr, output, produced)) return std::nullopt;
    output.resize(produced);
    return output;
}

std::optional<std::string> CharsetConverter::toUTF8(const Bytes& bytes, const std::string& charset) {
    return convert(std::string(bytes.begin(), bytes.end()), "UTF-8", charset);
}

std::optional<Bytes> CharsetConverter::fromUTF8(const std::string& text, const std::string& charset) {
    // UTF-8 to UTF-8 skips iconv, so the bytes are returned unchecked.
    if (isUTF8Name(charset)) return Bytes(text.begin(), text.end());
    const auto converted = convert(text, charset, "UTF-8");
    if (!converted) return std::nullopt;
    return Bytes(converted->begin(), converted->end());
}

}  // namespace strido
