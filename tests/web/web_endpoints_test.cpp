/*
 * Tests for WebEndpoints, which builds request URLs, the user agent string and JSON credential
 * bodies from plain strings. URL builders join a base, a fixed path and query values as given,
 * without escaping. firmwareCheckUrl chooses its path by device kind and yields nothing for kinds
 * other than 1 and 2. loginBody and validateBody differ only in the account key, username versus
 * email, and escape both strings as JSON.
 */
#include "web/web_endpoints.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(WebEndpoints, PathsAndQueriesAreFilledAsGiven) {
    // The path is appended straight after the base, so a base ending in '/' would give a doubled
    // slash.
    EXPECT_EQ(WebEndpoints::loginUrl("https://acc.example"), "https://acc.example/ultima/aaa/login");
    EXPECT_EQ(WebEndpoints::validateUrl("https://acc.example"), "https://acc.example/api/account/validate");
    EXPECT_EQ(WebEndpoints::uploadUrl("http://run.example"),
              "http://run.example/activity/uploadFile?type=kelvarowatch");
    // Version and language go into the query unchanged.
    EXPECT_EQ(WebEndpoints::toolCheckUrl("http://run.example", "1.0.0", "ja_JP"),
              "http://run.example/app/checkPcClientVersion?version=1.0.0&lang=ja_JP");
    EXPECT_EQ(WebEndpoints::userAgent("1.2.3"), "StridoRun MacOS 1.2.3");
}

TEST(WebEndpoints, FirmwareCheckPathDependsOnDeviceKind) {
    // The time zone keeps its '+' and ':' untouched: the service reads the values unescaped.
    const WebEndpoints::FirmwareQuery query{"g42", "+08:00", "1.0.0", "2.31", "1.07", "zh_TW"};
    EXPECT_EQ(WebEndpoints::firmwareCheckUrl(1, "http://run.example", query),
              "http://run.example/app/checkFwVersion?gid=g42&timeZone=+08:00&apVer=1.0.0&fwVer=2.31"
              "&bootVer=1.07&lang=zh_TW");
    // Kind 2 keeps the same query and changes only the path.
    EXPECT_EQ(WebEndpoints::firmwareCheckUrl(2, "http://run.example", query),
              "http://run.example/vendor/CheckHalvexFwVersion?gid=g42&timeZone=+08:00&apVer=1.0.0"
              "&fwVer=2.31&bootVer=1.07&lang=zh_TW");
    // Zero, negative and unknown kinds give a result that tests false, so a caller must check it
    // before use.
    for (const int kind : {0, 3, -1}) {
        EXPECT_FALSE(WebEndpoints::firmwareCheckUrl(kind, "http://run.example", query)) << kind;
    }
}

TEST(WebEndpoints, CredentialBodiesAreJsonWithEscapedStrings) {
    struct Row {
        const char* name;
        std::string account;
        std::string password;
        std::string login;
        std::string validate;
    };
    const Row rows[] = {
        {"plain", "a@b.example", "pw", R"({"username":"a@b.example","password":"pw"})",
         R"({"email":"a@b.example","password":"pw"})"},
        {"quote and backslash", "x\"y", "p\\w\"", R"({"username":"x\"y","password":"p\\w\""})",
         R"({"email":"x\"y","password":"p\\w\""})"},
        {"control characters", "tab\there", std::string("nl\nnul") + '\0' + "\x1f",
         R"({"username":"tab\there","password":"nl\nnul\u0000\u001f"})",
         R"({"email":"tab\there","password":"nl\nnul\u0000\u001f"})"},
        {"non-ASCII stays UTF-8", "r\xC3\xA9sum\xC3\xA9", "\xE6\x97\xA5",
         "{\"username\":\"r\xC3\xA9sum\xC3\xA9\",\"password\":\"\xE6\x97\xA5\"}",
         "{\"email\":\"r\xC3\xA9sum\xC3\xA9\",\"password\":\"\xE6\x97\xA5\"}"},
        {"broken UTF-8 is replaced, not fatal", "a\xFF", "b",
         "{\"username\":\"a\xEF\xBF\xBD\",\"password\":\"b\"}",
         "{\"email\":\"a\xEF\xBF\xBD\",\"password\":\"b\"}"},
        {"injection attempt stays inside the string", "a\",\"password\":\"x", "y",
         R"({"username":"a\",\"password\":\"x","password":"y"})",
         R"({"email":"a\",\"password\":\"x","password":"y"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(WebEndpoints::loginBody(row.account, row.password), row.login) << row.name;
        EXPECT_EQ(WebEndpoints::validateBody(row.account, row.password), row.validate) << row.name;
    }
}

}  // namespace
}  // namespace strido
