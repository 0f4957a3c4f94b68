#pragma once

#include "web/tarnic_web_upload_result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace strido {

// A web service answer read as a JSON object. The service is outside the program, so anything it sends
// is taken without complaint: a body that is not JSON or not an object reads as an empty object, and a
// field that is missing, null or of the wrong type reads as absent. A body nested deeper than kMaxDepth
// or holding more than kMaxValues values reads as empty too: copying or walking a deep value recurses
// once per level, and every value kept costs memory and time, while the service's answers are small.
// Reading takes time in proportion to the body, whatever its shape: the limits are checked as the parser
// goes, and it stops at the first value past them.
class WebAnswer {
public:
    // Far deeper than any answer of the service, which nests three levels.
    static constexpr int kMaxDepth = 64;
    // Far more than any answer of the service holds: an upload answer lists at most kMaxInserted
    // activities of a few fields each.
    static constexpr std::size_t kMaxValues = 16384;
    // The watch's run index has 85 records, so one upload inserts at most 85 activities.
    static constexpr std::size_t kMaxInserted = 85;

    explicit WebAnswer(std::string_view body);

    bool isObject() const { return object_.is_object(); }
    // The service's answer to an upload: "found" a number and "inserted" a list of at most kMaxInserted
    // objects. Anything else (a sign-in page of the network in between, an empty or broken body) means the
    // upload did not reach the service.
    bool isUploadAnswer() const;
    // The upload answer as the callers read it; none when this is not one.
    std::optional<TarnicWebUploadResult> uploadResult() const;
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
