/*
 * Converts text between UTF-8 and a named charset with iconv, growing the output buffer until the
 * whole input fits. It returns nothing when the charset is unknown or the input cannot be
 * converted.
 */
#include "http/charset_converter.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

namespace strido {

namespace {

struct IconvCloser {
    void operator()(iconv_t* handle) const { iconv_close(*handle); }
};

bool isUTF8Name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "utf-8" || name == "utf8";
}

std::optional<Bytes> convert(const char* input, std::size_t size, const std::string& to, const std::string& from) {
    iconv_t handle = iconv_open(to.c_str(), from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // The closer holds the address of the local handle, so iconv_close runs on every return after
    // a successful open.
    const std::unique_ptr<iconv_t, IconvCloser> closer(&handle);

    // Four output bytes per input byte plus slack is the first guess. On E2BIG the buffer doubles
    // and conversion resumes where produced ends, since iconv has already advanced in and inLeft.
    Bytes output(size * 4 + 16);
    auto* in = const_cast<char*>(input);
    std::size_t inLeft = size;
    std::size_t produced = 0;
    // Empty input skips the loop and yields empty bytes, not nothing.
    while (inLeft > 0) {
        auto* out = reinterpret_cast<char*>(output.data() + produced);
        std::size_t outLeft = output.size() - produced;
        const auto result = iconv(handle, &in, &inLeft, &out, &outLeft);
        produced = output.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) break;
        // Any other error, such as an invalid or incomplete sequence, fails the whole conversion.
        if (errno != E2BIG) return std::nullopt;
        output.resize(output.size() * 2);
    }
    output.resize(produced);
    return output;
}

}  // namespace

std::optional<std::string> CharsetConverter::toUTF8(const Bytes& bytes, const std::string& charset) {
    const auto converted = convert(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "UTF-8",
                                   isUTF8Name(charset) ? "UTF-8" : charset);
    if (!converted) return std::nullopt;
    return std::string(converted->begin(), converted->end());
}

std::optional<Bytes> CharsetConverter::fromUTF8(const std::string& text, const std::string& charset) {
    // Any spelling of UTF-8, in any letter case, skips iconv here and copies the bytes unchanged,
    // whereas toUTF8 still runs them through iconv.
    if (isUTF8Name(charset)) return Bytes(text.begin(), text.end());
    return convert(text.data(), text.size(), charset, "UTF-8");
}

}  // namespace strido
