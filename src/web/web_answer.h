#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace strido {

// A web service answer read as a JSON object. The service is outside the program, so anything it sends
// is taken without complaint: a body that is not JSON or not an object reads as an empty object, and a
// field that is missing, null or of the wrong type reads as absent. A body nested deeper than kMaxDepth
// reads as empty too: copying or walking such a value recurses once per level and would exhaust the stack.
class WebAnswer {
public:
    // Far deeper than any answer of the service, which nests three levels.
    static constexpr int kMaxDepth = 64;

    explicit WebAnswer(std::string_view body);

    bool isObject() const { return object_.is_object(); }
    // The text of a string field; empty when absent.
    std::string text(const std::string& key) const;
    // True for a true boolean or a non-zero number.
    bool flag(const std::string& key) const;
    // The field as it came; null when absent.
    const nlohmann::json& value(const std::string& key) const;

    // The "actionUrl" of the last object of an "inserted" array: the page of the newest uploaded
    // activity. Empty when there is none.
    static std::string lastActionUrl(const nlohmann::json& inserted);

private:
    nlohmann::json object_;
};

}  // namespace strido
