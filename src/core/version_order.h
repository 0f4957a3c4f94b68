#pragma once

#include <string>

namespace strido {

// Orders dotted version texts ("1.10.2" after "1.9") as the web service does when it offers a newer
// tool: numeric parts by value, other parts as text, a missing part counts as 0. Returns <0, 0 or >0 like strcmp.
// Only for what the service offers: an update is installed by UpdateVersion's order, which takes no text
// parts at all (as text "1.0.0a" ranks above "1.0.0" and "1.0.9a" above "1.0.10").
int compareVersions(const std::string& a, const std::string& b);

}  // namespace strido
