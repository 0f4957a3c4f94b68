/*
 * Builds link labels: white, underlined and right aligned.
 */
#include "app/hyperlink_text.h"

namespace strido {

HyperlinkText hyperlinkFromString(const std::string& text, const std::string& url) {
    return HyperlinkText{text, url, "#FFFFFF", true, HyperlinkText::Alignment::Right};
}

HyperlinkText hyperlinkToLocalPath(const std::string& text, const std::string& path) {
    HyperlinkText link = hyperlinkFromString(text, path);
    // The path is stored unchanged in url; only localFile sets it apart from a web link.
    link.localFile = true;
    return link;
}

}  // namespace strido
