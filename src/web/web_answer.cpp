#include "web/web_answer.h"

namespace strido {

WebAnswer::WebAnswer(std::string_view body) {
    bool tooDeep = false;
    // The parser itself keeps its own stack; the limit is checked while it reads, before any value is built
    // that the recursive copy and comparison could choke on.
    const nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                                   nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    auto parsed = nlohmann::json::parse(body, limitDepth, false);
    if (!tooDeep && parsed.is_object()) object_ = std::move(parsed);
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
