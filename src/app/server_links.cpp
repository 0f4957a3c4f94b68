/*
 * Builds the windows' link addresses from build-time site constants, choosing between the China
 * and international sites by one flag.
 */
#include "app/server_links.h"

#include "app/link_addresses.h"

namespace strido {

ServerLinks serverLinks(bool chinaServer) {
    const std::string account = chinaServer ? link_addresses::kChinaAccountSite : link_addresses::kAccountSite;
    return ServerLinks{account + "/register", account + "/forget",
                       chinaServer ? link_addresses::kChinaActivitySite : link_addresses::kActivitySite};
}

std::string downloadPage(const std::string& model) {
    const std::string page = link_addresses::kDownloadPage;
    // An empty model gives the bare page; a model such as X appends "#X" as a fragment.
    return model.empty() ? page : page + "#" + model;
}

}  // namespace strido
