#pragma once

#include <string>

namespace strido {

// A label text styled as a link over its whole length: the address it opens, white, underlined, right
// aligned. The views draw it; a click opens the address in the default browser.
struct HyperlinkText {
    enum class Alignment { Left, Right };

    std::string text;
    std::string url;
    std::string foregroundColor;
    bool underline = false;
    Alignment alignment = Alignment::Left;

    bool operator==(const HyperlinkText&) const = default;
};

HyperlinkText hyperlinkFromString(const std::string& text, const std::string& url);

}  // namespace strido
