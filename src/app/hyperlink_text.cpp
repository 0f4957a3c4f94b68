#include "app/hyperlink_text.h"

namespace strido {

HyperlinkText hyperlinkFromString(const std::string& text, const std::string& url) {
    return HyperlinkText{text, url, "#FFFFFF", true, HyperlinkText::Alignment::Right};
}

}  // namespace strido
