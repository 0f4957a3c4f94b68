/*
 * Checks HTTPResponseHead, which is fed a response head one line at a time through addLine and
 * builds the status, a header map, the charset, the content length, the gzip flag and the cookies
 * from those lines. A table of cases feeds lines in and then compares every accessor against the
 * row. A separate test checks which Set-Cookie lines turn into cookies for a given URL.
 */
#include "http/http_response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace strido::test {
namespace {

// One table row: the lines to feed in, followed by what each accessor should report afterwards.
struct HeadCase {
    const char* name;
    std::vector<std::string> lines;
    // Whether the head should be finished once all lines are fed; in that case addLine must have
    // returned true exactly once.
    bool complete;
    int status;
    const char* statusLine;
    // A pair with an empty value asserts that the name is absent from the map, not that it maps to
    // an empty string.
    std::vector<std::pair<std::string, std::string>> headers;  // looked up with the name as written here
    // Charset taken from Content-Type, or ISO-8859-1 when none is announced.
    const char* encoding;
    // nullopt when Content-Length is missing or is not a plain number.
    std::optional<std::uint64_t> contentLength;
    bool gzip;
};

TEST(HTTPResponseHeadTest, LinesBuildStatusHeadersCharsetAndLength) {
    // The rows pin the joining rules: repeated names merge with ", " whatever their case, a
    // continuation line that starts with whitespace is trimmed and appended after one space, and a
    // 1xx interim head is dropped once the final status line arrives.
    const HeadCase cases[] = {
        {"plain answer, line ends stripped",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"},
         true, 200, "HTTP/1.1 200 OK", {{"content-length", "12"}}, "ISO-8859-1", 12, false},
        {"repeated names join with a comma, any case",
         {"HTTP/1.1 418 I'm a teapot", "X-Tea: green", "x-tea: black", ""},
         true, 418, "HTTP/1.1 418 I'm a teapot", {{"X-TEA", "green, black"}}, "ISO-8859-1", std::nullopt, false},
        {"folded line joins with a space",
         {"HTTP/1.1 200 OK", "X-Long: first", " \tsecond  ", ""},
         true, 200, "HTTP/1.1 200 OK", {{"X-Long", "first second"}}, "ISO-8859-1", std::nullopt, false},
        {"interim answer leaves no trace",
         {"HTTP/1.1 100 Continue", "X-Interim: yes", "", "HTTP/1.1 201 Created", "Location: /a", ""},
         true, 201, "HTTP/1.1 201 Created", {{"Location", "/a"}, {"X-Interim", ""}}, "ISO-8859-1", std::nullopt, false},
        {"interim answer alone is not a head", {"HTTP/1.1 100 Continue", ""}, false, 100, "HTTP/1.1 100 Continue", {},
         "ISO-8859-1", std::nullopt, false},
        {"head without its blank line is not complete", {"HTTP/1.1 200 OK", "A: b"}, false, 200, "HTTP/1.1 200 OK",
         {{"A", "b"}}, "ISO-8859-1", std::nullopt, false},
        {"charset utf-8", {"HTTP/1.1 200 OK", "Content-Type: application/json; charset=utf-8", ""}, true, 200,
         "HTTP/1.1 200 OK", {}, "utf-8", std::nullopt, false},
        {"quoted charset before another parameter",
         {"HTTP/1.1 200 OK", "Content-Type: text/plain; CHARSET=\"UTF-8\"; format=flowed", ""}, true, 200,
         "HTTP/1.1 200 OK", {}, "UTF-8", std::nullopt, false},
        {"Content-Type without charset", {"HTTP/1.1 200 OK", "Content-Type: text/plain", ""}, true, 200,
         "HTTP/1.1 200 OK", {}, "ISO-8859-1", std::nullopt, false},
        {"length that is not a number is no length", {"HTTP/1.1 200 OK", "Content-Length: 12x", ""}, true, 200,
         "HTTP/1.1 200 OK", {}, "ISO-8859-1", std::nullopt, false},
        {"gzip in any case", {"HTTP/1.1 200 OK", "Content-Encoding: GZip", ""}, true, 200, "HTTP/1.1 200 OK", {},
         "ISO-8859-1", std::nullopt, true},
        {"line without a colon is skipped", {"HTTP/1.1 204 No Content", "garbage", ""}, true, 204,
         "HTTP/1.1 204 No Content", {{"garbage", ""}}, "ISO-8859-1", std::nullopt, false},
    };
    for (const auto& row : cases) {
        HTTPResponseHead head;
        int completions = 0;
        // Counting the lines that reported completion catches a head that claims to finish twice
        // or never.
        for (const auto& line : row.lines) completions += head.addLine(line) ? 1 : 0;
        EXPECT_EQ(head.complete(), row.complete) << row.name;
        EXPECT_EQ(completions, row.complete ? 1 : 0) << row.name;
        EXPECT_EQ(head.statusCode(), row.status) << row.name;
        EXPECT_EQ(head.statusLine(), row.statusLine) << row.name;
        for (const auto& [name, value] : row.headers) {
            const auto found = head.headers().find(name);
            // An empty expected value checks that the name was never stored, as with X-Interim
            // after the 100 was discarded or a line without a colon.
            if (value.empty()) {
                EXPECT_EQ(found, head.headers().end()) << row.name << ": " << name;
            } else {
                ASSERT_NE(found, head.headers().end()) << row.name << ": " << name;
                EXPECT_EQ(found->second, value) << row.name;
            }
        }
        EXPECT_EQ(head.encoding(), row.encoding) << row.name;
        EXPECT_EQ(head.contentLength(), row.contentLength) << row.name;
        EXPECT_EQ(head.isGzipEncoded(), row.gzip) << row.name;
    }
}

TEST(HTTPResponseHeadTest, SetCookieLinesGiveTheCookiesTheURLMaySet) {
    HTTPResponseHead head;
    for (const char* line : {"HTTP/1.1 200 OK", "Set-Cookie: a=1; Path=/", "set-cookie: broken",
                             "Set-Cookie: b=2; Domain=other.org", "Set-Cookie: c=3; Domain=example.com", ""}) {
        head.addLine(line);
    }
    // The host is account.example.com. "a" has no Domain and so stays host-only, example.com is a
    // parent domain and is accepted, other.org does not match, and "broken" has no name=value, so
    // two cookies remain in line order.
    const auto cookies = head.cookies("https://account.example.com/login");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_TRUE(cookies[0].hostOnly);
    EXPECT_EQ(cookies[1].name, "c");
    EXPECT_EQ(cookies[1].domain, "example.com");
    EXPECT_FALSE(cookies[1].hostOnly);
}

}  // namespace
}  // namespace strido::test
