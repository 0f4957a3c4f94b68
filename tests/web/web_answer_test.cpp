#include "web/web_answer.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(WebAnswer, BodiesThatAreNotObjectsReadAsEmpty) {
    for (const char* body : {"", "not json", "null", "[1,2]", "\"text\"", "{\"gid\":", "{\"gid\":\"\xFF\"}"}) {
        const WebAnswer answer(body);
        EXPECT_FALSE(answer.isObject()) << body;
        EXPECT_EQ(answer.text("gid"), "") << body;
        EXPECT_FALSE(answer.flag("upgrade")) << body;
        EXPECT_TRUE(answer.value("found").is_null()) << body;
    }
}

TEST(WebAnswer, TextFieldsOfTheWrongTypeReadAsAbsent) {
    const WebAnswer answer(R"({"gid":"g-1","url":null,"number":7,"changeLog":["x"],"zipUrl":{"a":1}})");
    ASSERT_TRUE(answer.isObject());
    EXPECT_EQ(answer.text("gid"), "g-1");
    EXPECT_EQ(answer.text("url"), "");
    EXPECT_EQ(answer.text("number"), "");
    EXPECT_EQ(answer.text("changeLog"), "");
    EXPECT_EQ(answer.text("zipUrl"), "");
    EXPECT_EQ(answer.text("missing"), "");
}

TEST(WebAnswer, FlagIsTrueForTrueOrNonZeroNumbers) {
    const struct {
        const char* body;
        bool expected;
    } rows[] = {
        {R"({"upgrade":true})", true},     {R"({"upgrade":false})", false},
        {R"({"upgrade":1})", true},        {R"({"upgrade":0})", false},
        {R"({"upgrade":-2})", true},       {R"({"upgrade":0.0})", false},
        {R"({"upgrade":0.5})", true},      {R"({"upgrade":18446744073709551615})", true},
        {R"({"upgrade":"true"})", false},  {R"({"upgrade":null})", false},
        {R"({"other":true})", false},
    };
    for (const auto& row : rows) EXPECT_EQ(WebAnswer(row.body).flag("upgrade"), row.expected) << row.body;
}

TEST(WebAnswer, ValuesComeAsSentAndLastActionUrlIsRead) {
    const WebAnswer answer(
        R"({"found":3,"inserted":[{"actionUrl":"http://a/1"},{"actionUrl":"http://a/2"}],"x":null})");
    EXPECT_EQ(answer.value("found"), 3);
    EXPECT_EQ(answer.value("inserted").size(), 2U);
    EXPECT_TRUE(answer.value("x").is_null());
    EXPECT_EQ(WebAnswer::lastActionUrl(answer.value("inserted")), "http://a/2");

    for (const char* inserted : {"[]", "null", "{}", "[1]", "[{\"actionUrl\":5}]", "[{}]"}) {
        EXPECT_EQ(WebAnswer::lastActionUrl(nlohmann::json::parse(inserted)), "") << inserted;
    }
}

// An object whose "inserted" holds `levels` arrays, one inside the other.
std::string nestedAnswer(int levels) {
    return R"({"found":1,"inserted":)" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
}

TEST(WebAnswer, AnswersNestedDeeperThanTheLimitReadAsEmpty) {
    const struct {
        const char* name;
        int levels;
        bool accepted;
    } rows[] = {
        {"64 levels with the object", WebAnswer::kMaxDepth - 1, true},
        {"one level more", WebAnswer::kMaxDepth, false},
        {"200,000 levels, which overflowed the stack when copied", 200000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const WebAnswer answer(nestedAnswer(row.levels));
        EXPECT_EQ(answer.isObject(), row.accepted);
        const nlohmann::json inserted = answer.value("inserted");
        EXPECT_EQ(inserted.is_array(), row.accepted);
        EXPECT_EQ(answer.value("found").is_null(), !row.accepted);
    }
}

}  // namespace
}  // namespace strido
