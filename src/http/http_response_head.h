#pragma once

#include "http/http_cookie.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// Header names as HTTP compares them (case-insensitive), for response headers.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HTTPHeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// The head of one response, built from its lines as they arrive: the status line, the headers
// (repeats joined with ", ", folded lines joined with a space) and what they say about the body.
// A new status line starts over, so an interim 1xx answer leaves no trace.
class HTTPResponseHead {
public:
    static constexpr const char* kDefaultEncoding = "ISO-8859-1";

    // Takes one line as received, with or without its line end. True when the line is the blank
    // line that ends a final (non-1xx) head.
    bool addLine(std::string line);

    bool complete() const { return complete_; }
    // 0 until a status line has been read, or when it carries no number.
    int statusCode() const { return statusCode_; }
    // The whole status line: protocol version, code and reason phrase.
    const std::string& statusLine() const { return statusLine_; }
    const HTTPHeaderMap& headers() const { return headers_; }
    // The cookies of the Set-Cookie headers that requestURL may set, in order.
    std::vector<HTTPCookie> cookies(const std::string& requestURL) const;
    // The charset of the Content-Type header, ISO-8859-1 when none is given.
    std::string encoding() const;
    // None when Content-Length is missing or not a plain number.
    std::optional<std::uint64_t> contentLength() const;
    bool isGzipEncoded() const { return isGzipEncoded(headers_); }
    static bool isGzipEncoded(const HTTPHeaderMap& headers);

private:
    int statusCode_ = 0;
    std::string statusLine_;
    HTTPHeaderMap headers_;
    std::vector<std::string> setCookieValues_;
    std::string lastHeaderName_;
    bool complete_ = false;
};

}  // namespace strido
