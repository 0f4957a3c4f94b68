#pragma once

#include <string>

namespace strido {

// The web session: the account of the last login, its password (kept in memory only, for the validate
// before an upload) and the account identifier the server returned.
struct TarnicWebLoginInfo {
    std::string name;
    std::string passwd;
    std::string gid;
};

}  // namespace strido
