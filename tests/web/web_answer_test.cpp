/*
 * Tests for WebAnswer, which parses a service response body once and then reads its top-level
 * fields by type. Per these tests, a body that is not a JSON object, nests deeper than kMaxDepth,
 * or holds more values than kMaxValues reads as empty. After that, text() gives "", flag() gives
 * false and value() gives null. lastActionUrl takes the actionUrl of the final entry of an
 * inserted list. isUploadAnswer and uploadResult accept only a numeric found with an inserted
 * array of objects no longer than kMaxInserted. Most tests feed literal bodies row by row and
 * compare each read.
 */
#include "web/web_answer.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

TEST(WebAnswer, BodiesThatAreNotObjectsReadAsEmpty) {
    // The cases are an empty body, non-JSON, JSON values that are not objects, a truncated object,
    // and a string value holding a raw byte the parser rejects; each must read as not an object.
    for (const char* body : {"", "not json", "null", "[1,2]", "\"text\"", "{\"gid\":", "{\"gid\":\"\xFF\"}"}) {
        const WebAnswer answer(body);
        EXPECT_FALSE(answer.isObject()) << body;
        // Every reader falls back on its own empty value, so a caller need not check isObject()
        // before reading fields.
        EXPECT_EQ(answer.text("gid"), "") << body;
        EXPECT_FALSE(answer.flag("upgrade")) << body;
        EXPECT_TRUE(answer.value("found").is_null()) << body;
    }
}

TEST(WebAnswer, TextFieldsOfTheWrongTypeReadAsAbsent) {
    // Each key holds a different JSON type, and only gid holds a string.
    const WebAnswer answer(R"({"gid":"g-1","url":null,"number":7,"changeLog":["x"],"zipUrl":{"a":1}})");
    ASSERT_TRUE(answer.isObject());
    EXPECT_EQ(answer.text("gid"), "g-1");
    // Null, numbers, arrays and objects all read as "" exactly like a missing key, so text()
    // cannot tell an absent field from a mistyped one.
    EXPECT_EQ(answer.text("url"), "");
    EXPECT_EQ(answer.text("number"), "");
    EXPECT_EQ(answer.text("changeLog"), "");
    EXPECT_EQ(answer.text("zipUrl"), "");
    EXPECT_EQ(answer.text("missing"), "");
}

TEST(WebAnswer, FlagIsTrueForTrueOrNonZeroNumbers) {
    // The rule the rows pin down: true, or any number other than zero, reads as set. That includes
    // negatives, fractions and the largest unsigned 64-bit value. The string "true", null and a
    // missing key read as unset.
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
    // Each row builds its own WebAnswer, and the body goes into the failure message so a failing
    // row can be identified.
    for (const auto& row : rows) EXPECT_EQ(WebAnswer(row.body).flag("upgrade"), row.expected) << row.body;
}

// value() hands back the field as parsed, with its JSON type intact, unlike text() and flag().
TEST(WebAnswer, ValuesComeAsSentAndLastActionUrlIsRead) {
    const WebAnswer answer(
        R"({"found":3,"inserted":[{"actionUrl":"http://a/1"},{"actionUrl":"http://a/2"}],"x":null})");
    EXPECT_EQ(answer.value("found"), 3);
    EXPECT_EQ(answer.value("inserted").size(), 2U);
    EXPECT_TRUE(answer.value("x").is_null());
    EXPECT_EQ(WebAnswer::lastActionUrl(answer.value("inserted")), "http://a/2");

    // An empty array, a non-array, an element that is not an object, a non-string actionUrl or a
    // missing key each give "" rather than an error.
    for (const char* inserted : {"[]", "null", "{}", "[1]", "[{\"actionUrl\":5}]", "[{}]"}) {
        EXPECT_EQ(WebAnswer::lastActionUrl(nlohmann::json::parse(inserted)), "") << inserted;
    }
}

// An object whose "inserted" holds `levels` arrays, one inside the other.
std::string nestedAnswer(int levels) {
    // For example, levels 2 gives {"found":1,"inserted":[[]]}. The outer object adds one more
    // level, so `levels` arrays make levels + 1 nesting levels in total.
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
        // A rejected answer loses every field, including the shallow found, because the whole body
        // reads as empty rather than being cut at the deep part.
        const nlohmann::json inserted = answer.value("inserted");
        EXPECT_EQ(inserted.is_array(), row.accepted);
        EXPECT_EQ(answer.value("found").is_null(), !row.accepted);
    }
}

// A body of `count` copies of `item` in one list, under "inserted".
std::string longList(std::size_t count, const std::string& item) {
    // For example, longList(2, "1") gives {"found":1,"inserted":[1,1]}.
    std::string body = R"({"found":1,"inserted":[)";
    // The reserve covers each item with its comma plus the closing "]}", so building 600,000 items
    // does not keep reallocating.
    body.reserve(body.size() + count * (item.size() + 1) + 2);
    // A comma goes before every item except the first.
    for (std::size_t i = 0; i < count; ++i) body += (i == 0 ? "" : ",") + item;
    return body + "]}";
}

// Each value is checked as it arrives: a long flat list costs time in proportion to its length (checking
// the whole value at every step made 600,000 empty objects take minutes), and more values than any answer
// of the service holds read as empty instead of filling memory.
TEST(WebAnswer, AnswersWithMoreValuesThanTheLimitReadAsEmpty) {
    const struct {
        const char* name;
        std::size_t count;
        std::string item;
        bool accepted;
    } rows[] = {
        {"a few thousand numbers", WebAnswer::kMaxValues / 2, "1", true},
        {"600,000 empty objects", 600000, "{}", false},
        {"one value past the limit", WebAnswer::kMaxValues, "1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const WebAnswer answer(longList(row.count, row.item));
        EXPECT_EQ(answer.isObject(), row.accepted);
        // A rejected body reads "inserted" as null, whose size() is 0, so the same check covers
        // both outcomes.
        EXPECT_EQ(answer.value("inserted").size(), row.accepted ? row.count : 0U);
    }
}

TEST(WebAnswer, OnlyTheServicesUploadAnswerIsOne) {
    // Both bodies are built with longList so the boundary sits exactly at kMaxInserted entries and
    // one more.
    const std::string mostInserted = longList(WebAnswer::kMaxInserted, R"({"actionUrl":"http://a/1"})");
    const std::string tooManyInserted = longList(WebAnswer::kMaxInserted + 1, R"({"actionUrl":"http://a/1"})");
    const struct {
        const char* name;
        std::string body;
        bool upload;
    } rows[] = {
        {"found and inserted", R"({"found":3,"inserted":[{"actionUrl":"http://a/1"}]})", true},
        {"found with nothing inserted", R"({"found":3,"inserted":[]})", true},
        {"as many inserted as the run index holds", mostInserted, true},
        {"more inserted than the run index holds", tooManyInserted, false},
        {"a captive portal's page", "<html><body>Sign in to the hotel network</body></html>", false},
        {"an empty body", "", false},
        {"a number past any double", R"({"found":1e999999,"inserted":[]})", false},
        {"an empty object", "{}", false},
        {"found alone", R"({"found":3})", false},
        {"inserted alone", R"({"inserted":[]})", false},
        {"found as text", R"({"found":"3","inserted":[]})", false},
        {"inserted as an object", R"({"found":3,"inserted":{}})", false},
        {"inserted holding a number", R"({"found":3,"inserted":[7]})", false},
    };
    for (const auto& row : rows) {
        const WebAnswer answer(row.body);
        EXPECT_EQ(answer.isUploadAnswer(), row.upload) << row.name;
        // In every row uploadResult() has a value exactly when isUploadAnswer() is true, so either
        // can serve as the test.
        EXPECT_EQ(answer.uploadResult().has_value(), row.upload) << row.name;
    }
}

TEST(WebAnswer, UploadResultCarriesTheCountsAndTheNewestActivitysPage) {
    const struct {
        const char* name;
        const char* body;
        std::int64_t found;
        unsigned int inserted;
        const char* lastActionUrl;
    } rows[] = {
        {"two inserted, the last one's page", R"({"found":3,"inserted":[{"actionUrl":"http://a/1"},{"actionUrl":"http://a/2"}]})",
         3, 2, "http://a/2"},
        {"nothing inserted", R"({"found":3,"inserted":[]})", 3, 0, ""},
        {"the last one without a page", R"({"found":2,"inserted":[{"actionUrl":"http://a/1"},{}]})", 2, 2, ""},
        {"a page that is not text", R"({"found":1,"inserted":[{"actionUrl":7}]})", 1, 1, ""},
        {"found as a whole number written as a fraction", R"({"found":4.0,"inserted":[]})", 4, 0, ""},
        {"found as a fraction", R"({"found":2.5,"inserted":[]})", 0, 0, ""},
        {"found negative", R"({"found":-1,"inserted":[]})", -1, 0, ""},
        {"found past any count", R"({"found":18446744073709551615,"inserted":[]})", 0, 0, ""},
        {"found past any count as a fraction", R"({"found":1e300,"inserted":[]})", 0, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = WebAnswer(row.body).uploadResult();
        // ASSERT rather than EXPECT, so the -> reads below never touch an empty result.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->found, row.found);
        EXPECT_EQ(result->insertedCount, row.inserted);
        EXPECT_EQ(result->lastActionUrl, row.lastActionUrl);
    }
}

}  // namespace
}  // namespace strido
