/*
 * Looks up a received request's headers by name, ignoring case: header gives the first match's
 * value or an empty string, hasHeader only whether one matches.
 */
#include "tools/websim/web_sim_records.h"

#include <strings.h>

namespace strido {

std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

bool ReceivedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace strido
