/*
 * Builds one response head from its lines: addLine sorts each line into status line, header,
 * folded continuation or the ending blank line, and the accessors read the case-insensitive map it
 * fills. A new status line clears the headers, the Set-Cookie values and the last header name, so
 * only the final head remains. Set-Cookie values are also kept one by one, because the map joins
 * repeats with commas.
 */
#include "http/http_response_head.h"

#include "http/header_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace strido {

namespace {

// The charset= parameter of a Content-Type value, or empty.
std::string charsetOf(const std::string& contentType) {
    const auto lower = HeaderText::lowerCase(contentType);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // 8 is the length of "charset="; with no ';' after it, the npos length runs to the end, so
    // "text/html; charset=\"utf-8\"" gives "\"utf-8\"" before the quotes come off.
    auto value = HeaderText::trim(contentType.substr(at + 8, contentType.find(';', at) - (at + 8)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

bool HTTPResponseHead::addLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

    if (line.rfind("HTTP/", 0) == 0) {
        statusLine_ = line;
        const auto space = line.find(' ');
        // atoi reads the digits after the first space and stops at the next, so "HTTP/1.1 404 Not
        // Found" gives 404; a line with no space gives 0.
        statusCode_ = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        headers_.clear();
        setCookieValues_.clear();
        lastHeaderName_.clear();
        complete_ = false;
        return false;
    }
    if (line.empty()) {
        // An interim 1xx answer is followed by the real one.
        if (statusCode_ < 200) return false;
        complete_ = true;
        return true;
    }
    // A line starting with a space or tab continues the previous header; with no header yet, it
    // falls through to the colon check.
    if ((line[0] == ' ' || line[0] == '\t') && !lastHeaderName_.empty()) {
        headers_[lastHeaderName_] += " " + HeaderText::trim(line);
        return false;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    const auto name = HeaderText::trim(line.substr(0, colon));
    const auto value = HeaderText::trim(line.substr(colon + 1));
    // A repeated name, matched without case, keeps its first spelling and gets the new value
    // appended: Accept "a" then "b" gives "a, b".
    const auto [entry, inserted] = headers_.emplace(name, value);
    if (!inserted) entry->second += ", " + value;
    if (HeaderText::equalsIgnoringCase(name, "Set-Cookie")) setCookieValues_.push_back(value);
    lastHeaderName_ = name;
    return false;
}

std::vector<HTTPCookie> HTTPResponseHead::cookies(const std::string& requestURL) const {
    return HTTPCookie::parseSetCookies(setCookieValues_, requestURL);
}

std::string HTTPResponseHead::encoding() const {
    const auto contentType = headers_.find("Content-Type");
    const auto charset = contentType == headers_.end() ? std::string{} : charsetOf(contentType->second);
    return charset.empty() ? kDefaultEncoding : charset;
}

std::optional<std::uint64_t> HTTPResponseHead::contentLength() const {
    const auto length = headers_.find("Content-Length");
    if (length == headers_.end()) return std::nullopt;
    std::uint64_t value = 0;
    const auto& text = length->second;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Signs, spaces or trailing text leave the length unknown instead of partly read: "12abc"
    // gives none.
    if (status != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool HTTPResponseHead::isGzipEncoded(const HTTPHeaderMap& headers) {
    const auto encoding = headers.find("Content-Encoding");
    return encoding != headers.end() && HeaderText::lowerCase(encoding->second).find("gzip") != std::string::npos;
}

}  // namespace strido
