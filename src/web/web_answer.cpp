#include "web/web_answer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace strido {
namespace {

using json = nlohmann::json;

// Builds the value the parser reads, refusing it once it nests deeper than kMaxDepth or holds more than
// kMaxValues values. Both are checked as each value arrives, so the work stays in proportion to the body
// (a check over the whole value at each step made a long flat list quadratic).
class BoundedValueBuilder : public json::json_sax_t {
public:
    explicit BoundedValueBuilder(json& root) : root_(root) {}

    bool null() override { return add(json()); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    // JSON text has no binary values; the parser never calls this for it.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        slot_ = &(*open_.back())[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Places a value where the text has it: the root, the end of the open list, or the last key read.
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(value));
            return &open_.back()->back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool add(json&& value) {
        if (++values_ > WebAnswer::kMaxValues) return false;
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        if (open_.size() >= static_cast<std::size_t>(WebAnswer::kMaxDepth) || ++values_ > WebAnswer::kMaxValues) {
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* slot_ = nullptr;
    std::size_t values_ = 0;
};

// A count the service sent: a whole number that fits, else 0 (a fraction or a value out of range is not
// a count, and converting it would be undefined).
std::int64_t wholeCount(const json& value) {
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        return count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(count)
                   : 0;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return 0;
    const double number = value.get<double>();
    // 2^63 is exact as a double; every whole double below it converts.
    const bool fits = std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    return fits ? static_cast<std::int64_t>(number) : 0;
}

}  // namespace

WebAnswer::WebAnswer(std::string_view body) {
    json parsed;
    BoundedValueBuilder builder(parsed);
    if (json::sax_parse(body.begin(), body.end(), &builder) && parsed.is_object()) object_ = std::move(parsed);
}

bool WebAnswer::isUploadAnswer() const {
    const json& found = value("found");
    const json& inserted = value("inserted");
    return found.is_number() && inserted.is_array() && inserted.size() <= kMaxInserted &&
           std::all_of(inserted.begin(), inserted.end(), [](const json& entry) { return entry.is_object(); });
}

std::optional<TarnicWebUploadResult> WebAnswer::uploadResult() const {
    if (!isUploadAnswer()) return std::nullopt;
    const json& inserted = value("inserted");
    TarnicWebUploadResult result;
    result.found = wholeCount(value("found"));
    result.insertedCount = static_cast<unsigned int>(inserted.size());
    result.lastActionUrl = lastActionUrl(inserted);
    return result;
}

std::string WebAnswer::text(const std::string& key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

bool WebAnswer::flag(const std::string& key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number_unsigned()) return found->get<std::uint64_t>() != 0;
    if (found->is_number_integer()) return found->get<std::int64_t>() != 0;
    if (found->is_number_float()) return found->get<double>() != 0.0;
    return false;
}

const nlohmann::json& WebAnswer::value(const std::string& key) const {
    static const nlohmann::json absent;
    const auto found = object_.find(key);
    return found == object_.end() ? absent : *found;
}

std::string WebAnswer::lastActionUrl(const nlohmann::json& inserted) {
    if (!inserted.is_array() || inserted.empty()) return {};
    const auto& last = inserted.back();
    if (!last.is_object()) return {};
    const auto found = last.find("actionUrl");
    return found != last.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

}  // namespace strido
