#pragma once

#include <string>

namespace strido {

// A label text styled as a link over its whole length: the address it opens, white, underlined, right
// aligned. The views draw it; a click opens the address in the default browser.
struct HyperlinkText {
    enum class Alignment { Left, Right };

    std::string text;
    // A web address, or with localFile the path of a folder or file on this machine: the views make
    // that path into an address with their toolkit's own local-file function, which escapes it.
    std::string url;
    std::string foregroundColor;
    bool underline = false;
    Alignment alignment = Alignment::Left;
    bool localFile = false;

    bool operator==(const HyperlinkText&) const = default;
};

HyperlinkText hyperlinkFromString(const std::string& text, const std::string& url);
// The same link to a local path (localFile).
HyperlinkText hyperlinkToLocalPath(const std::string& text, const std::string& path);

}  // namespace strido
