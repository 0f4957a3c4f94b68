#pragma once

#include <string>

namespace strido {

// The web pages behind the windows' link labels for one server; fixed at build time.
struct ServerLinks {
    std::string registerPage;
    std::string forgetPasswordPage;
    std::string activitySite;
};

ServerLinks serverLinks(bool chinaServer);

// The international download page, at the section of a watch model when one is known.
std::string downloadPage(const std::string& model);

}  // namespace strido
